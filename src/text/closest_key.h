// The key a mistyped key most likely meant, for messages.
#pragma once

#include <string_view>

#include "record/player_record.h"

// The field whose key is nearest to `typed`, ignoring case: the fewest
// letters inserted, removed, changed or two neighbours swapped. Null when
// even the nearest key shares too little with `typed` to be a likely typo.
const Field* closest_key(std::string_view typed);
