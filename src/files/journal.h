// The journal of a write of several records: beside the player file, the
// old and the new bytes of every record the write changes, so that a run
// that finds it after its writer died can put the old bytes back.
//
// Its form, in blocks of a record's 236 bytes: a head block; the old
// bytes of each record, a block each, in the order of their accounts; then
// for each record its account (32 bits), the number of bytes the change
// makes differ (8 bits), and for each of them its place in the record and
// its new value (a byte each). The head: the 8 bytes "HFJRNL4\x1A", the
// number of records (32 bits), the journal's length in bytes (64 bits),
// the player file's device and inode (64 bits each; 0 where the file
// system does not keep them across remounts), for a change that appends
// records the file's length before it plus one, else 0 (64 bits), the
// checksums of the records' old bytes, of their new bytes and of what
// follows the old bytes, and last the checksum of the head before it; zero
// bytes to the block's end. A checksum is FNV-1a of 8-byte words (the last
// filled up with zero bytes) in four lanes, word k in lane k % 4, and then
// FNV-1a of the four lanes' results. Integers little-endian.
//
// Its writer writes and syncs the rest first and the head last, in one
// write inside one 4096-byte block, which a power cut leaves whole or
// not at all: a journal whose head block is zero bytes (or that is
// shorter than one) holds no change, and the writer breaks the head so
// (zero bytes, synced) before it removes the journal's name.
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

  // The journal of these changes to the player file of `device` and
  // `inode` (0 and 0: not kept), made in the blocks after the old bytes;
  // valid until the changes change. Its first kJournalHeadBytes are the head.
  std::span<const char> journal(std::uint64_t device = 0, std::uint64_t inode = 0);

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

inline constexpr std::size_t kJournalHeadBytes = kRecordSize;

// What a journal's head tells.
struct JournalHead {
  std::uint64_t count = 0;   // records
  std::uint64_t length = 0;  // bytes, the head's included
  std::uint64_t device = 0;  // the player file's, or 0
  std::uint64_t inode = 0;
  std::int64_t appended_to = -1;  // see RecordChanges
  std::uint64_t old_sum = 0;      // the checksum of the records' old bytes
  std::uint64_t new_sum = 0;      // of their new bytes
  std::uint64_t rest_sum = 0;     // of everything after the old bytes
};

// Whether the journal's first bytes `start` (its head block, or all of a
// shorter journal) hold no change: zero bytes, the head never written or
// broken by its writer.
bool holds_no_change(std::string_view start);

// The head of a journal from its head block `head`, or nothing where it is
// no head of this form (`why` then says what it is).
std::optional<JournalHead> parse_head(std::string_view head, std::string* why);

// The most bytes a journal of a player file of `records` records can take.
std::uint64_t longest_journal(std::int64_t records);

// The changes a journal holds, or nothing when `bytes` is no whole journal
// of this form (`why` then says what is wrong).
std::optional<RecordChanges> parse_journal(std::string_view bytes, std::string* why);

// The checksum of a journal's records, old or new (see the form above).
std::uint64_t records_checksum(std::span<const PlayerRecord> records);

// How the record `now` stands to a change from `old` to `fresh` at the
// file's byte `offset`: each of its 512-byte sectors (aligned in the file)
// all old or all new, every one new, or neither, when another program
// wrote a part of it since.
enum class RecordState { old, fresh, torn, other };
RecordState record_state(const PlayerRecord& now, const PlayerRecord& old,
                         const PlayerRecord& fresh, std::int64_t offset);

// Whether a write of these records must be journaled: more than one
// record, or one that crosses a 4096-byte block of the file, which a
// power cut may leave torn.
bool needs_journal(std::span<const std::int64_t> accounts);
