// Which accounts a --get, --set or --list works on: the ACCOUNT words of the
// command line (N, N-M, all, @NAME) and the accounts they choose in a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"

// One ACCOUNT word.
struct AccountChoice {
  std::int64_t first = 0;  // a number, or a range of numbers from first to last
  std::int64_t last = 0;
  bool all = false;   // every whole record up to kLastAccount
  std::string name;   // @NAME: the whole Name's CP437 bytes, matched ignoring case
  std::string given;  // @NAME: NAME as messages show it
  bool operator==(const AccountChoice&) const = default;
};

// The choice of `word`, or nothing for a word that is none: N and M are
// whole numbers of digits from 0 to kLastAccount, with N not above M.
std::optional<AccountChoice> parse_account(std::string_view word);

// Whether the choices need every record read: `all` and names do.
bool needs_every_record(const std::vector<AccountChoice>& choices);

// The accounts the numbers and ranges among `choices` name: from *first up
// to (not including) *end, in a file that holds `records` whole records;
// an empty span when there are none. A number beyond the file throws
// NoRecord naming `file`.
void numbered_span(const std::vector<AccountChoice>& choices, std::int64_t records,
                   const std::string& file, std::int64_t* first, std::int64_t* end);

// The accounts chosen among `span`, the records of the accounts from
// `first` on: ascending, each once. A name that matches no Name throws
// NoRecord ("no player named NAME"); under `one_per_name`, a name that
// matches more than one throws Failure naming them.
std::vector<std::int64_t> chosen_accounts(const std::vector<AccountChoice>& choices,
                                          std::int64_t first, std::span<const PlayerRecord> span,
                                          const std::string& file, bool one_per_name);

// Whether one of `choices` takes the account whose record is `record`.
bool takes_account(const std::vector<AccountChoice>& choices, std::int64_t account,
                   const PlayerRecord& record);

// A name with each byte as its capital (cp437_capital): two names are the
// same name (same_name) when their folded forms are equal, so that one
// look-up in an index of folded names finds a name's accounts.
std::string folded_name(std::string_view name);

// Whether two names are equal byte for byte ignoring case, as the game's
// players see them: the ASCII letters and the CP437 letters that have both
// cases (see cp437_capital). A name is matched whole, as the list shows it,
// control bytes included.
bool same_name(std::string_view a, std::string_view b);
