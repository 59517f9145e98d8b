// A record's version: a short checksum of its 236 bytes. --list and --get
// show it under --with-version, and --import compares it with the record
// it is about to change, so that an edit made on an older copy of a record
// does not undo what another program wrote since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/player_record.h"

// The version's length: "v" and 16 lower-case hexadecimal digits.
inline constexpr std::size_t kVersionLength = 17;

// Appends the version of `record`: "v" and, in hexadecimal, the 64 bits of
// FNV-1a of its bytes taken as 30 little-endian words (the last filled up
// with zero bytes) in four lanes, word k in lane k % 4, and then FNV-1a of
// the four lanes' results. The letter keeps a spreadsheet from taking the
// version for a number and rounding it.
void append_record_version(std::string& out, const PlayerRecord& record);

// The checksum that the version of `record` shows.
std::uint64_t record_checksum(const PlayerRecord& record);

// The checksum that `text` shows, where it is a version as
// append_record_version writes one.
std::optional<std::uint64_t> read_version(std::string_view text);
