// The import's look-up of a line's key among the fields it reads back.
#pragma once

#include <cstddef>
#include <string_view>

#include "record/player_record.h"

// The field that the import reads back whose key, ignoring case, is `text`
// up to its first space (or its end), which `key_end` is set to; or null.
const Field* find_read_back(std::string_view text, std::size_t* key_end);
