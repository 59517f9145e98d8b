// The key a mistyped key most likely meant, for messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"

// The field whose key is nearest to `typed`, ignoring case: the fewest
// letters inserted, removed, changed or two neighbours swapped. Null when
// even the nearest key shares too little with `typed` to be a likely typo.
const Field* closest_key(std::string_view typed);

// The keys that begin with `typed`, ignoring case, in the record's order
// (Gold: GoldInHand, GoldInBank); none for an empty text.
std::vector<const Field*> keys_begun_by(std::string_view typed);

// The keys most likely meant by `typed`, each in `quote`: "A", "A or B",
// "A, B or C" (the keys it begins, else the closest), or empty.
std::string likely_keys(std::string_view typed, std::string_view quote);
