// Patterned records and player files for the tests, free of any operating
// system's calls, so that the checks of the Windows build use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record/player_record.h"

namespace testing_support {

// A record whose every byte differs from its neighbours', so that a byte
// moved or lost shows.
PlayerRecord patterned_record(std::uint16_t seed);
// `count` patterned records, one after another, as a player file holds them.
std::string player_file_bytes(std::size_t count);
std::string record_bytes(const PlayerRecord& record);

// A patterned record whose every field holds a value that the text form
// carries back unchanged.
PlayerRecord sound_record(std::uint16_t seed);
// `count` sound records, one after another.
std::string sound_file(std::size_t count);
// Record `account` of a player file's bytes.
PlayerRecord record_at(const std::string& file, std::size_t account);

}  // namespace testing_support
