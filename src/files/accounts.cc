/*
 * Turns ACCOUNT words into choices, and choices into the accounts of a file. Numbers and ranges
 * give the span of records they need, while `all` and names need every record, since a name is
 * found only in the records themselves. The records at hand then yield the ascending list of
 * accounts, or an exception.
 */
#include "files/accounts.h"

#include <algorithm>
#include <unordered_map>

#include "files/player_file.h"
#include "files/player_list.h"
#include "text/cp437.h"
#include "text/reports.h"
#include "util/decimal.h"

namespace {

// A whole number of digits from 0 to kLastAccount, leading zeros and all.
std::optional<std::int64_t> account_number(std::string_view text) {
  // The digits must fill the whole text, so a sign or a stray character ("+5", "5x") is refused.
  const SignedDigits number = read_signed_digits(text);
  if (number.digits == 0 || number.significant > 5 || number.digits != text.size()) {
    return std::nullopt;
  }
  if (number.value > kLastAccount) return std::nullopt;
  return number.value;
}

const Field& kName = field_named("Name");

}  // namespace

std::optional<AccountChoice> parse_account(std::string_view word) {
  AccountChoice choice;
  if (word == "all") {
    choice.all = true;
    return choice;
  }
  if (word.starts_with('@')) {
    // An empty `name` tells the functions below that a choice is not by name, so a bare "@" must
    // not become one.
    if (word.size() == 1) return std::nullopt;
    choice.name = word.substr(1);
    choice.given = choice.name;
    return choice;
  }
  // Without a dash both ends are the same number: "7" is 7 to 7. "5-" and "-5" leave one side
  // empty and "1-2-3" leaves "2-3" as the second, so all three are refused.
  const std::size_t dash = word.find('-');
  const auto first = account_number(word.substr(0, dash));
  const auto last = dash == std::string_view::npos ? first : account_number(word.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  choice.first = *first;
  choice.last = *last;
  return choice;
}

bool needs_every_record(const std::vector<AccountChoice>& choices) {
  return std::any_of(choices.begin(), choices.end(),
                     [](const AccountChoice& c) { return c.all || !c.name.empty(); });
}

void numbered_span(const std::vector<AccountChoice>& choices, std::int64_t records,
                   const std::string& file, std::int64_t* first, std::int64_t* end) {
  *first = 0;
  *end = 0;
  for (const AccountChoice& c : choices) {
    if (c.all || !c.name.empty()) continue;
    if (c.last >= records) {
      throw NoRecord(file, "no record for account " + std::to_string(c.last) + ": the file holds " +
                               std::to_string(records) + (records == 1 ? " record" : " records"));
    }
    // An *end of 0 means no number yet, as each choice sets it to at least 1. Gaps are covered
    // too: 3-5 and 9 give 3 up to 10, with 6 to 8 inside.
    if (*end == 0 || c.first < *first) *first = c.first;
    *end = std::max(*end, c.last + 1);
  }
}

bool takes_account(const std::vector<AccountChoice>& choices, std::int64_t account,
                   const PlayerRecord& record) {
  return std::any_of(choices.begin(), choices.end(), [&](const AccountChoice& c) {
    if (c.all) return true;
    if (!c.name.empty()) return same_name(stored_text(kName, record), c.name);
    return c.first <= account && account <= c.last;
  });
}

std::vector<std::int64_t> chosen_accounts(const std::vector<AccountChoice>& choices,
                                          std::int64_t first, std::span<const PlayerRecord> span,
                                          const std::string& file, bool one_per_name) {
  const auto end = first + static_cast<std::int64_t>(span.size());
  // One flag a record, at its account minus `first`: overlapping choices set the same flag, so no
  // account is listed twice.
  std::vector<bool> taken(span.size());
  // The accounts of each name, folded, found in one pass over the records.
  std::unordered_map<std::string, std::vector<std::int64_t>> by_name;
  if (std::any_of(choices.begin(), choices.end(),
                  [](const AccountChoice& c) { return !c.name.empty(); })) {
    for (std::size_t i = 0; i < span.size(); ++i) {
      by_name[folded_name(stored_text(kName, span[i]))].push_back(first +
                                                                  static_cast<std::int64_t>(i));
    }
  }
  for (const AccountChoice& c : choices) {
    if (c.all) {
      std::fill(taken.begin(), taken.end(), true);
    } else if (c.name.empty()) {
      // The range is cut to the records at hand: with `first` 10 and 5 records, 8-12 sets flags 0
      // to 2. Accounts outside are passed over without an error.
      for (std::int64_t a = std::max(c.first, first); a <= std::min(c.last, end - 1); ++a) {
        taken[static_cast<std::size_t>(a - first)] = true;
      }
    } else {
      static const std::vector<std::int64_t> kNobody;
      const auto found = by_name.find(folded_name(c.name));
      const std::vector<std::int64_t>& matches = found == by_name.end() ? kNobody : found->second;
      if (matches.empty()) throw NoRecord(file, "no player named " + c.given);
      // The message says that nothing changed, so a caller must choose its accounts before it
      // writes any.
      if (one_per_name && matches.size() > 1) {
        std::string accounts;
        for (const std::int64_t a : matches) {
          if (!accounts.empty()) accounts += ", ";
          accounts += std::to_string(a);
        }
        throw Failure(file, std::to_string(matches.size()) + " players named " + c.given +
                                ": accounts " + accounts + "; nothing changed");
      }
      for (const std::int64_t a : matches) taken[static_cast<std::size_t>(a - first)] = true;
    }
  }
  std::vector<std::int64_t> accounts;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i]) accounts.push_back(first + static_cast<std::int64_t>(i));
  }
  return accounts;
}

std::string folded_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(cp437_capital(static_cast<unsigned char>(c)));
  return folded;
}

bool same_name(std::string_view a, std::string_view b) {
  // With both ends given, std::equal compares the lengths too: "Bob" is not "Bobby". The folding
  // must stay that of folded_name, or takes_account and chosen_accounts would disagree.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return cp437_capital(static_cast<unsigned char>(x)) ==
           cp437_capital(static_cast<unsigned char>(y));
  });
}
