// The journal of a write of several records: beside the player file, the
// old and the new bytes of every record the write changes, so that a run
// that finds it after its writer died can put the old bytes back.
//
// Its form, in blocks of a record's 236 bytes: a head block (the 8 bytes
// "HFJRNL3\x1A", the number of records (32 bits), the journal's length in
// bytes (64 bits), for a change that appends records the file's length
// before it plus one, else 0 (64 bits), zero bytes to the block's end);
// the old bytes of each
// record, a block each, in the order of their accounts; then for each
// record its account (32 bits), the number of bytes the change makes
// differ (8 bits), and for each of them its place in the record and its
// new value (a byte each); and last a 64-bit checksum of everything
// before it: FNV-1a of its 8-byte words (the last filled up with zero
// bytes) in four lanes, word k in lane k % 4, and then FNV-1a of the four
// lanes' results. Integers little-endian.
// The old bytes are blocks of their own so that the run's read of the
// records under their lock puts them where the journal is written from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/player_record.h"

// The records of one write: their accounts, ascending, and their bytes
// before and after it, each in one array in the order of the accounts, so
// that a run of adjacent records is written, or put back, from one place.
// The old bytes are kept in the blocks of the write's journal.
class RecordChanges {
 public:
  std::size_t size() const { return accounts.size(); }
  bool empty() const { return accounts.empty(); }

  // Adds a record after the others.
  void add(std::int64_t account, const PlayerRecord& before, const PlayerRecord& after);
  // Makes room for the old bytes of the records that `accounts` and
  // `fresh` hold (for a read into olds()), and for the rest of the
  // journal, which is then made without moving them.
  void make_room_for_old();
  // Leaves out the records whose new bytes are their old ones.
  void drop_unchanged();

  PlayerRecord& old(std::size_t i) { return blocks_[1 + i]; }
  const PlayerRecord& old(std::size_t i) const { return blocks_[1 + i]; }
  // The old bytes of `count` records from `from` on, in one span.
  std::span<PlayerRecord> olds(std::size_t from, std::size_t count) {
    return std::span(blocks_).subspan(1 + from, count);
  }
  std::span<const PlayerRecord> olds(std::size_t from, std::size_t count) const {
    return std::span(blocks_).subspan(1 + from, count);
  }

  // The journal of these changes, made in the blocks after the old bytes;
  // valid until the changes change.
  std::span<const char> journal();

  std::vector<std::int64_t> accounts;
  std::vector<PlayerRecord> fresh;
  // Where the change appends its records to the file: the file's length
  // before it, a whole number of records, to which a roll back cuts the
  // file back; -1 for a change of records inside the file. Every record of
  // an append is an appended one, its old bytes zero.
  std::int64_t appended_to = -1;

 private:
  std::vector<PlayerRecord> blocks_;  // the journal's head, the old bytes, the rest
};

// The journal's name beside the player file `player` (as found): its
// extension, or the end of its name, as "JNL" (in the case of the name's
// last letter), so that it is neither a lock file (whose name ends in X),
// nor the game's, nor a text file heroform.N.
std::string journal_path(const std::string& player);

// The changes a journal holds, or nothing when `bytes` is no whole journal
// of this form (`why` then says what is wrong).
std::optional<RecordChanges> parse_journal(std::string_view bytes, std::string* why);

// Whether `bytes` are the start of a journal that was never completed:
// empty, or as much of its header as they hold, and shorter than the
// records it counts. Its writer writes the player file only once the
// journal is whole, so that a journal cut short shows a write that never
// began.
bool is_unfinished_journal(std::string_view bytes);

// Whether the bytes of `now` are, byte by byte, those of `old` or of
// `fresh`: what a write of the change, whole or cut short, leaves.
bool holds_the_change(const PlayerRecord& now, const PlayerRecord& old, const PlayerRecord& fresh);

// Whether a write of these records must be journaled: more than one
// record, or one that crosses a 4096-byte block of the file, which a
// power cut may leave torn.
bool needs_journal(std::span<const std::int64_t> accounts);
