// Every whole record of the player file, for heroform --list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "record/player_record.h"

// Calls `each` with the account number and record of every whole record of
// the player file in `dir`, in order, all under one hold of the file's lock
// and one open; bytes after the last whole record are no record. Throws
// Failure when the file is missing or an access fails.
void read_all_players(const std::string& dir,
                      const std::function<void(std::int64_t, const player_record&)>& each);
