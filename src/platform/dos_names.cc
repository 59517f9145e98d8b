#include "platform/dos_names.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "platform/path.h"
#include "util/ascii.h"

namespace platform {
namespace {

// The exact name if it is there, else the first in byte order of those
// that equal it ignoring case.
const std::string* best_match(const std::vector<std::string>& names, std::string_view name) {
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    if (!ascii::equal_ignoring_case(n, name)) continue;
    if (n == name) return &n;
    if (best == nullptr || *best > n) best = &n;
  }
  return best;
}

}  // namespace

std::string spelling_in(const Listing& listing, const std::string& path) {
  if (listing.dir != directory_of(path)) return {};
  const std::string* best = best_match(listing.names, last_component(path));
  if (best == nullptr) return {};
  return std::string(directory_part(path)) + *best;
}

int find_dos_name(const std::string& path, std::string* actual, Listing* listing) {
  Listing read{directory_of(path), {}};
  if (const int r = list_directory(read.dir, &read.names); r != 0) return r;
  std::string found = spelling_in(read, path);
  if (listing != nullptr) *listing = std::move(read);
  if (found.empty()) return ENOENT;
  *actual = std::move(found);
  return 0;
}

}  // namespace platform
