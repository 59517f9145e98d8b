#include "text/closest_key.h"

#include <algorithm>
#include <vector>

#include "util/ascii.h"

namespace {

// The optimal string alignment distance: edits of single letters, and
// a swap of two neighbours as one edit, the commonest slip of a typist.
std::size_t distance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = ascii::to_upper(a[i - 1]) == ascii::to_upper(b[j - 1]);
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ascii::to_upper(a[i - 1]) == ascii::to_upper(b[j - 2]) &&
          ascii::to_upper(a[i - 2]) == ascii::to_upper(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

}  // namespace

const Field* closest_key(std::string_view typed) {
  const Field* best = nullptr;
  std::size_t best_distance = 0;
  for (const Field& f : player_fields) {
    const std::size_t d = distance(typed, f.key);
    if (best == nullptr || d < best_distance) best = &f, best_distance = d;
  }
  // More edits than a third of the key's letters is no longer a slip.
  return best_distance * 3 <= std::max(typed.size(), best->key.size()) ? best : nullptr;
}

std::vector<const Field*> keys_begun_by(std::string_view typed) {
  std::vector<const Field*> keys;
  if (typed.empty()) return keys;
  for (const Field& f : player_fields) {
    if (f.key.size() > typed.size() &&
        std::equal(typed.begin(), typed.end(), f.key.begin(),
                   [](char a, char b) { return ascii::to_upper(a) == ascii::to_upper(b); })) {
      keys.push_back(&f);
    }
  }
  return keys;
}

std::string likely_keys(std::string_view typed, std::string_view quote) {
  std::vector<const Field*> keys = keys_begun_by(typed);
  if (keys.empty()) {
    if (const Field* closest = closest_key(typed)) keys.push_back(closest);
  }
  std::string text;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) text += i + 1 == keys.size() ? " or " : ", ";
    text.append(quote).append(keys[i]->key).append(quote);
  }
  return text;
}
