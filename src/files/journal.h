// The journal of a write of several records: beside the player file, the
// old and the new bytes of every record the write changes, so that a run
// that finds it after its writer died can put the old bytes back.
//
// Its form: the 8 bytes "HFJRNL2\x1A", the number of records (32 bits),
// the journal's length in bytes (64 bits); for each record its account
// (32 bits), its old 236 bytes, the number of bytes the change makes
// differ (8 bits), and for each of them its place in the record and its
// new value (a byte each); and last a 64-bit FNV-1a checksum of
// everything before it, taken in 8-byte words. Integers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"

// One record of a write: its account, and its bytes before and after.
struct RecordChange {
  std::int64_t account = 0;
  PlayerRecord old;
  PlayerRecord fresh;
};

// The journal's name beside the player file `player` (as found): its
// extension, or the end of its name, as "JNL" (in the case of the name's
// last letter), so that it is neither a lock file (whose name ends in X),
// nor the game's, nor a text file heroform.N.
std::string journal_path(const std::string& player);

std::string journal_bytes(std::span<const RecordChange> changes);

// The changes a journal holds, or nothing when `bytes` is no whole journal
// of this form (`why` then says what is wrong).
std::optional<std::vector<RecordChange>> parse_journal(std::string_view bytes, std::string* why);

// Whether `bytes` are the start of a journal that was never completed:
// empty, or as much of its header as they hold, and shorter than the
// records it counts. Its writer writes the player file only once the
// journal is whole, so that a journal cut short shows a write that never
// began.
bool is_unfinished_journal(std::string_view bytes);

// Whether the bytes of `now` are, byte by byte, those of `change.old` or
// of `change.fresh`: what a write of the change, whole or cut short, leaves.
bool holds_the_change(const PlayerRecord& now, const RecordChange& change);

// Whether a write of these records must be journaled: more than one
// record, or one that crosses a 4096-byte block of the file, which a
// power cut may leave torn.
bool needs_journal(std::span<const RecordChange> changes);
