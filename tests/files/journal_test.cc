// The journal that makes a write of several records all or nothing: its
// form, the store's writes of only the records that change, the roll back
// of a journal that a run left behind, journals that are not the file's,
// and every image that a power cut could leave at each point of a
// journaled run, rolled back to the old file or kept as the new one.
#include "files/journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/journal_guard.h"
#include "files/player_edit.h"
#include "files/player_file.h"
#include "files/player_store.h"
#include "jobs/add_account.h"
#include "lock/lock_policy.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "support/stderr_capture.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::patterned_record;
using testing_support::player_file_bytes;
using testing_support::record_at;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;
using testing_support::StderrCapture;
using DiskEvent = ScriptedSystem::DiskEvent;

const std::string kDir = "lord/";
const std::string kPlayer = "lord/player.dat";
const std::string kJournal = "lord/player.jnl";

// A change of each of `accounts` from its patterned record to another.
RecordChanges changes_of(const std::vector<std::int64_t>& accounts) {
  RecordChanges changes;
  for (const std::int64_t account : accounts) {
    changes.add(account, patterned_record(static_cast<std::uint16_t>(account)),
                patterned_record(static_cast<std::uint16_t>(account + 1000)));
  }
  return changes;
}

// The player file of `count` patterned records with the changes of
// `accounts` made.
std::string with_changes(std::size_t count, const std::vector<std::int64_t>& accounts) {
  std::string file = player_file_bytes(count);
  const RecordChanges changes = changes_of(accounts);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    file.replace(static_cast<std::size_t>(changes.accounts[i]) * kRecordSize, kRecordSize,
                 record_bytes(changes.fresh[i]));
  }
  return file;
}

// The journal of `changes`, as a file holds it.
std::string journal_bytes(RecordChanges changes) {
  const std::span<const char> bytes = changes.journal();
  return {bytes.begin(), bytes.end()};
}

std::vector<AccountChoice> choose(const std::string& word) { return {*parse_account(word)}; }

TEST(JournalForm, HoldsTheChangesItWasGiven) {
  const RecordChanges changes = changes_of({0, 7, 32767});
  std::string why;
  const auto read = parse_journal(journal_bytes(changes), &why);
  ASSERT_TRUE(read) << why;
  ASSERT_EQ(read->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->accounts[i], changes.accounts[i]);
    EXPECT_EQ(read->old(i).bytes, changes.old(i).bytes);
    EXPECT_EQ(read->fresh[i].bytes, changes.fresh[i].bytes);
  }
}

TEST(JournalForm, RefusesWhatIsNoWholeJournal) {
  const std::string whole = journal_bytes(changes_of({1, 2}));
  struct Row {
    const char* name;
    std::function<std::string(std::string)> bytes;
    const char* why;
  };
  const Row rows[] = {
      {"empty", [](std::string) { return std::string(); }, "no journal of heroform's"},
      {"another header", [](std::string j) { return j.replace(0, 4, std::string("HFJX")); },
       "no journal of heroform's"},
      {"an older form", [](std::string j) { return j.replace(0, 8, std::string("HFJRNL3\x1A")); },
       "a journal of an older form of heroform's"},
      {"a byte short", [](std::string j) { return j.substr(0, j.size() - 1); }, "bytes, not the"},
      {"a byte more", [](std::string j) { return j + '\0'; }, "bytes, not the"},
      {"a length too high", [](std::string j) { return j.replace(12, 1, 1, '\xFF'); },
       "its head's checksum fails"},
      {"a record count too high", [](std::string j) { return j.replace(8, 1, 1, '\x03'); },
       "its head's checksum fails"},
      {"another device", [](std::string j) { return j.replace(20, 1, 1, '\x01'); },
       "its head's checksum fails"},
      {"a byte after the head's fields", [](std::string j) { return j.replace(100, 1, 1, '\x01'); },
       "its head's checksum fails"},
      {"the head's checksum changed",
       [](std::string j) { return j.replace(68, 1, 1, static_cast<char>(j[68] ^ 1)); },
       "its head's checksum fails"},
      {"a byte of an old record changed",
       [](std::string j) { return j.replace(300, 1, 1, static_cast<char>(j[300] ^ 1)); },
       "its checksum fails"},
      {"the last new byte changed",
       [](std::string j) { return j.replace(j.size() - 1, 1, 1, static_cast<char>(j.back() ^ 1)); },
       "its checksum fails"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    EXPECT_FALSE(parse_journal(row.bytes(whole), &why));
    EXPECT_NE(why.find(row.why), std::string::npos) << why;
  }
}

// FNV-1a over 8-byte little-endian words (the last one filled up with
// zero bytes), word k in lane k % 4, then FNV-1a over the four lanes'
// results, as a program that writes journals of its own would make it.
std::uint64_t fnv_lanes(std::string_view bytes) {
  constexpr std::uint64_t kBasis = 0xcbf29ce484222325u;
  constexpr std::uint64_t kPrime = 0x100000001b3u;
  std::uint64_t lanes[4] = {kBasis, kBasis, kBasis, kBasis};
  for (std::size_t at = 0, k = 0; at < bytes.size(); at += 8, ++k) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    lanes[k % 4] = (lanes[k % 4] ^ word) * kPrime;
  }
  std::uint64_t hash = kBasis;
  for (const std::uint64_t lane : lanes) hash = (hash ^ lane) * kPrime;
  return hash;
}

void put_word(std::string& journal, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) journal[at + i] = static_cast<char>(value >> (8 * i));
}

// A journal's checksums made anew after its bytes were changed: the old
// bytes' (bytes 44 to 51: of the blocks after the head that its count
// names), the rest's (60 to 67: of everything after them) and the head's
// (68 to 75: of the head's bytes before it).
std::string with_checksum_made_anew(std::string journal) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    count |= std::uint64_t{static_cast<unsigned char>(journal[8 + i])} << (8 * i);
  }
  const std::size_t rest_at = static_cast<std::size_t>(
      std::min<std::uint64_t>(journal.size(), kJournalHeadBytes + count * kRecordSize));
  const std::string_view all(journal);
  put_word(journal, 44, fnv_lanes(all.substr(kJournalHeadBytes, rest_at - kJournalHeadBytes)));
  put_word(journal, 60, fnv_lanes(all.substr(rest_at)));
  put_word(journal, 68, fnv_lanes(all.substr(0, 68)));
  return journal;
}

// A record count that the journal's length cannot hold is refused before
// room is made for it, whatever its checksum says.
TEST(JournalForm, RefusesARecordCountItsLengthCannotHold) {
  const std::string whole = journal_bytes(changes_of({1, 2}));
  std::string why;
  ASSERT_TRUE(parse_journal(with_checksum_made_anew(whole), &why)) << why;
  for (const char* count : {"\x03\x00\x00\x00", "\xFF\xFF\xFF\xFF"}) {
    std::string forged = whole;
    forged.replace(8, 4, count, 4);
    EXPECT_FALSE(parse_journal(with_checksum_made_anew(forged), &why));
    EXPECT_EQ(why, "its records are not of the journal's form");
  }
}

TEST(JournalForm, IsNamedApartFromLockFilesAndTextFiles) {
  const std::pair<const char*, const char*> rows[] = {
      {"lord/PLAYER.DAT", "lord/PLAYER.JNL"},
      {"lord/player.dat", "lord/player.jnl"},
      {"PLAYER.DAT", "PLAYER.JNL"},
      {"g.d/PLAYER", "g.d/PLAYER.JNL"},
  };
  for (const auto& [player, journal] : rows) {
    EXPECT_EQ(journal_path(player), journal);
    EXPECT_NE(journal_path(player).back(), 'X');
  }
}

TEST(JournalForm, IsNeededForSeveralRecordsAndForOneAcrossABlock) {
  const std::pair<std::vector<std::int64_t>, bool> rows[] = {
      {{0}, false},   {{1}, false},   {{16}, false},  // bytes 3776 to 4011
      {{17}, true},   {{34}, true},                   // 4012 to 4247, 8024 to 8259
      {{1, 2}, true}, {{3, 9}, true}, {{}, false},
  };
  for (const auto& [accounts, needed] : rows) {
    EXPECT_EQ(needs_journal(accounts), needed) << accounts.size() << " records";
  }
}

// A record's 512-byte sectors (aligned in the file) each old or new is the
// dead run's own tear; any other mix is another program's write. Account 4
// lies at bytes 944 to 1179: its first 80 bytes in one sector, the rest in
// the next.
TEST(JournalForm, ARecordTornBySectorsIsTheChangesAndAnyOtherMixIsAnotherPrograms) {
  const RecordChanges change = changes_of({4});
  const PlayerRecord& old = change.old(0);
  const PlayerRecord& fresh = change.fresh[0];
  const auto mixed = [&](std::size_t new_bytes) {
    PlayerRecord r = old;
    std::copy_n(fresh.bytes.begin(), new_bytes, r.bytes.begin());
    return r;
  };
  PlayerRecord other = fresh;
  other.bytes[150] = static_cast<std::uint8_t>(old.bytes[150] ^ fresh.bytes[150] ^ 1);
  PlayerRecord tail = fresh;
  std::copy_n(old.bytes.begin(), 80, tail.bytes.begin());
  const std::pair<PlayerRecord, RecordState> rows[] = {
      {old, RecordState::old},          {fresh, RecordState::fresh},
      {mixed(80), RecordState::torn},   {tail, RecordState::torn},
      {mixed(100), RecordState::other}, {mixed(79), RecordState::other},
      {other, RecordState::other},
  };
  for (const auto& [record, state] : rows) {
    EXPECT_EQ(record_state(record, old, fresh, record_offset(4)), state);
  }
}

// --- The store's writes ---

// Changes byte 10 of the records of `accounts`.
std::function<void(std::int64_t, PlayerRecord&)> changing(std::vector<std::int64_t> accounts) {
  return [accounts](std::int64_t account, PlayerRecord& record) {
    if (std::find(accounts.begin(), accounts.end(), account) != accounts.end()) {
      record.bytes[10] ^= 0x55;
    }
  };
}

// The offsets and lengths of the writes to the file `inode`.
std::vector<std::pair<std::size_t, std::size_t>> writes_to(const ScriptedSystem& system,
                                                           std::uint64_t inode) {
  std::vector<std::pair<std::size_t, std::size_t>> writes;
  for (const DiskEvent& e : system.disk_events) {
    if (e.kind == DiskEvent::Kind::write && e.inode == inode) {
      writes.emplace_back(e.offset, e.bytes.size());
    }
  }
  return writes;
}

// Another program writes byte 60 of accounts 2 (which the --set changes)
// and 3 (which it does not) without a lock, between the read of the span
// and the write: both keep that change.
TEST(PlayerStoreWrites, ASetOverASpanWritesOnlyItsRecordsAndKeepsAnotherProgramsChange) {
  ScriptedSystem system;
  const std::string original = player_file_bytes(6);
  system.add_bytes(kPlayer, original);
  const std::uint64_t player = system.inode_of(kPlayer);
  LockPolicy locks;
  std::string want = original;
  system.at_call(Call::release_range_lock, 1, [&] {
    const platform::Handle other = system.open_as(1, kPlayer);
    for (const std::size_t account : {2u, 3u}) {
      const std::uint8_t byte = 0xEE;
      system.write_at(other, {&byte, 1}, static_cast<std::int64_t>(account * kRecordSize + 60),
                      nullptr);
      want[account * kRecordSize + 60] = static_cast<char>(byte);
    }
    system.end(1);
  });
  for (const std::size_t account : {1u, 2u, 4u}) want[account * kRecordSize + 10] ^= 0x55;

  update_chosen(system, kDir, choose("0-5"), locks, changing({1, 2, 4}));
  EXPECT_EQ(system.bytes(kPlayer), want);
  // The other program's two writes, then one for each run of the --set.
  const std::vector<std::pair<std::size_t, std::size_t>> runs{{2 * kRecordSize + 60, 1},
                                                              {3 * kRecordSize + 60, 1},
                                                              {kRecordSize, 2 * kRecordSize},
                                                              {4 * kRecordSize, kRecordSize}};
  EXPECT_EQ(writes_to(system, player), runs);
  EXPECT_EQ(system.files.count(kJournal), 0u);
  EXPECT_EQ(system.open_handles(), 0);
}

// Another program gives account 2 the very bytes that the --set gives it,
// between the read of the span and the write: the edits run again on the
// records read under the exclusive lock, and the write leaves that one out.
TEST(PlayerStoreWrites, ARecordAnotherProgramGaveItsNewBytesMeanwhileIsNotWritten) {
  ScriptedSystem system;
  const std::string original = player_file_bytes(4);
  system.add_bytes(kPlayer, original);
  const std::uint64_t player = system.inode_of(kPlayer);
  LockPolicy locks;
  const std::uint8_t set = 0x77;
  std::string want = original;
  for (const std::size_t account : {1u, 2u, 3u}) {
    ASSERT_NE(static_cast<std::uint8_t>(original[account * kRecordSize + 10]), set);
    want[account * kRecordSize + 10] = static_cast<char>(set);
  }
  system.at_call(Call::release_range_lock, 1, [&] {
    const platform::Handle other = system.open_as(1, kPlayer);
    system.write_at(other, {&set, 1}, 2 * kRecordSize + 10, nullptr);
    system.end(1);
  });
  std::map<std::int64_t, int> seen;
  update_chosen(system, kDir, choose("all"), locks, [&](std::int64_t account, PlayerRecord& r) {
    ++seen[account];
    if (account > 0) r.bytes[10] = set;
  });
  EXPECT_EQ(system.bytes(kPlayer), want);
  const std::vector<std::pair<std::size_t, std::size_t>> writes{
      {2 * kRecordSize + 10, 1}, {kRecordSize, kRecordSize}, {3 * kRecordSize, kRecordSize}};
  EXPECT_EQ(writes_to(system, player), writes);
  EXPECT_EQ(seen, (std::map<std::int64_t, int>{{0, 1}, {1, 2}, {2, 2}, {3, 2}}));
  EXPECT_EQ(system.files.count(kJournal), 0u);
}

TEST(PlayerStoreWrites, ARecordTheJobLeavesAsItIsIsNotWritten) {
  ScriptedSystem system;
  system.add_bytes(kPlayer, player_file_bytes(3));
  LockPolicy locks;
  RecordPatch same;
  same.set.set();
  same.values = record_at(player_file_bytes(3), 1);
  update_player(system, 1, kDir, same, locks);
  update_chosen(system, kDir, choose("all"), locks, [](std::int64_t, PlayerRecord&) {});
  EXPECT_EQ(system.calls(Call::write), 0);
  EXPECT_EQ(system.calls(Call::sync), 0);
  EXPECT_EQ(system.calls(Call::create_new), 0);
  EXPECT_EQ(system.bytes(kPlayer), player_file_bytes(3));
}

// A write that fails part way through its second run is undone; where the
// undo fails too, the message names exactly the records the write reached,
// and the journal stays for the next run, which puts them back.
TEST(PlayerStoreWrites, AWriteCutShortNamesTheRecordsItReached) {
  ScriptedSystem system;
  const std::string original = player_file_bytes(8);
  system.add_bytes(kPlayer, original);
  LockPolicy locks;
  // Writes 1 and 2 are the journal's rest and head.
  system.fail_write_part_way(4, kRecordSize + 5, ENOSPC);
  system.fail(Call::write, 5, EIO);
  std::string message;
  try {
    update_chosen(system, kDir, choose("all"), locks, changing({0, 1, 4, 5, 6}));
  } catch (const Failure& failure) {
    message = failure.what();
  }
  EXPECT_EQ(message, kPlayer + ": records of accounts 0 to 1, 4 to 5 may be partly new; the " +
                         "journal " + kJournal +
                         " is kept, so that the next run rolls the change back: " +
                         "No space left on device");
  ASSERT_EQ(system.files.count(kJournal), 1u);

  StderrCapture err;
  PlayerStore store(system, kDir, platform::File::Access::read_write, StoreUse::recover, locks);
  store.close();
  err.end();
  EXPECT_EQ(store.recovery().restored, 5u);
  EXPECT_EQ(system.bytes(kPlayer), original);
  EXPECT_EQ(system.files.count(kJournal), 0u);
}

// --- The roll back ---

// A journal of accounts 0 to 3 after a run died: 0 written, 1 not yet,
// 2 torn (its first 512-byte sector, bytes 472 to 511, new), 3 written and
// then changed by another program.
TEST(PlayerStoreRecovery, PutsBackWhatTheDeadRunWroteAndKeepsAnotherProgramsChange) {
  const RecordChanges changes = changes_of({0, 1, 2, 3});
  std::string file = with_changes(5, {0, 3});
  file.replace(2 * kRecordSize, 40, record_bytes(changes.fresh[2]).substr(0, 40));
  file[3 * kRecordSize + 30] = '\x7F';  // neither its old byte nor its new one
  ScriptedSystem system;
  system.add_bytes(kPlayer, file);
  system.add_bytes(kJournal, journal_bytes(changes));
  LockPolicy locks;
  StderrCapture err;
  const ChosenRecords read = read_chosen(system, kDir, choose("all"), false, locks);
  const std::string said = err.end();

  std::string want = player_file_bytes(5);
  want.replace(3 * kRecordSize, kRecordSize, file.substr(3 * kRecordSize, kRecordSize));
  EXPECT_EQ(system.bytes(kPlayer), want);
  EXPECT_EQ(record_bytes(read.records[2]), want.substr(2 * kRecordSize, kRecordSize));
  EXPECT_EQ(system.files.count(kJournal), 0u);
  EXPECT_NE(said.find(kPlayer + ": record of account 3 was changed by another program since " +
                      "an unfinished run wrote it; kept as it is; the same change covered the " +
                      "records of accounts 0 to 2"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(kJournal + ": rolled back the change of 4 records"), std::string::npos)
      << said;
}

// Each journal that is no journal of this file's is left as it is, with
// the player file: a write refuses, naming it; a read warns and goes on.
TEST(PlayerStoreRecovery, AJournalNotTheFilesIsLeftAloneAndRefusesAWrite) {
  const std::string journal = journal_bytes(changes_of({0, 1}));
  struct Row {
    const char* name;
    std::function<void(ScriptedSystem&)> set;
    const char* why;
  };
  const Row rows[] = {
      {"a checksum that fails",
       [&](ScriptedSystem& d) {
         d.add_bytes(kJournal, journal.substr(0, 300) + "x" + journal.substr(301));
       },
       "its checksum fails"},
      {"another size", [&](ScriptedSystem& d) { d.add_bytes(kJournal, journal + "more"); },
       "bytes, not the"},
      {"another header", [&](ScriptedSystem& d) { d.add_bytes(kJournal, "#!/bin/sh\n" + journal); },
       "no journal of heroform's"},
      {"an account beyond the file",
       [&](ScriptedSystem& d) { d.add_bytes(kJournal, journal_bytes(changes_of({9}))); },
       "beyond the player file"},
      {"a second name",
       [&](ScriptedSystem& d) {
         d.add_bytes(kJournal, journal);
         d.files["elsewhere/player.jnl"] = d.files.at(kJournal);
       },
       "has more than one name"},
      {"a directory", [&](ScriptedSystem& d) { d.not_files.insert(kJournal); }, "is a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    const std::string file = with_changes(3, {0, 1});
    system.add_bytes(kPlayer, file);
    row.set(system);
    const bool is_file = system.files.count(kJournal) != 0;
    const std::string before = is_file ? system.bytes(kJournal) : std::string();
    LockPolicy locks;
    std::string message;
    try {
      update_chosen(system, kDir, choose("all"), locks, changing({0, 1, 2}));
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_TRUE(message.starts_with(kJournal + ": ")) << message;
    EXPECT_NE(message.find(row.why), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("left alone (heroform --recover --set-aside lord/ sets it " +
                                  std::string("aside); nothing changed")))
        << message;
    StderrCapture err;
    EXPECT_EQ(read_chosen(system, kDir, choose("all"), false, locks).records.size(), 3u);
    EXPECT_NE(err.end().find(row.why), std::string::npos);
    EXPECT_EQ(system.bytes(kPlayer), file);
    if (is_file) {
      EXPECT_EQ(system.bytes(kJournal), before);
    }
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// A journal is judged, rolled back or removed only under its guard, which
// its writer holds from before its creation to after its removal: a writer
// at work without the lock file is waited for, and one past the bound is
// left alone (a read says so and goes on; a write refuses); a journal cut
// short that nobody guards is a dead run's, removed with or without the
// lock file.
TEST(PlayerStoreRecovery, AJournalIsJudgedOnlyUnderItsGuard) {
  const struct {
    const char* name;
    std::int64_t writer_until;  // when the writer at work lets go (-1: no writer)
    bool journal_gone_then;     // the writer removes its journal as it lets go
    bool lock_file;             // this run can make its lock file
    bool write;                 // the run changes records, or only reads them
    const char* failure;
    const char* told;
    bool journal_left;
  } rows[] = {
      {"a writer at work without the lock file, done at 50 ms", 50, true, true, false, nullptr, "",
       false},
      {"a writer at work past the bound: a read goes on", ScriptedSystem::kForever, false, true,
       false, nullptr,
       "heroform: warning: lord/player.jnl: its writer is still at work after 10 s; left alone\n",
       true},
      {"a writer at work past the bound: a write refuses", ScriptedSystem::kForever, false, true,
       true, "lord/player.jnl: its writer is still at work after 10 s; nothing changed", "", true},
      {"cut short, nobody at work, no lock file", -1, false, false, false, nullptr,
       "heroform: warning: cannot create lock file lord/player.daX: Permission denied; going on "
       "without it\nheroform: warning: lord/player.jnl: removed the journal, which holds no change "
       "(its head never reached the disk, or its run made it inert)\n",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    const std::string file = player_file_bytes(3);
    system.add_bytes(kPlayer, file);
    system.add_bytes(kJournal, "");  // cut short: its head not yet written
    if (!row.lock_file) system.create_error = EACCES;
    if (row.writer_until >= 0) {
      system.lock_range_as(2, kPlayer, kJournalByte, 1, platform::RangeLock::exclusive);
      system.events.push_back({row.writer_until, [&system, &row] {
                                 if (row.journal_gone_then) system.remove_as_another(kJournal);
                                 system.end(2);
                               }});
    }
    LockPolicy locks;
    StderrCapture err;
    std::string failure;
    try {
      if (row.write) {
        update_chosen(system, kDir, choose("all"), locks, changing({0, 1}));
      } else {
        read_chosen(system, kDir, choose("all"), false, locks);
      }
    } catch (const Failure& f) {
      failure = f.what();
    }
    EXPECT_EQ(err.end(), row.told);
    EXPECT_EQ(failure, row.failure ? row.failure : "");
    EXPECT_EQ(system.files.count(kJournal), row.journal_left ? 1u : 0u);
    EXPECT_EQ(system.bytes(kPlayer), file);
    if (row.writer_until > 0 && row.writer_until < ScriptedSystem::kForever) {
      EXPECT_GE(system.clock, row.writer_until) << "the writer was waited for";
    }
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// The writer holds the journal's guard from before the journal is made
// until after it is removed, and removes only the journal it made.
TEST(PlayerStoreWrites, TheWriterHoldsTheJournalsGuardWhileItsJournalIsThere) {
  ScriptedSystem system;
  system.add_bytes(kPlayer, player_file_bytes(3));
  std::vector<bool> guarded;  // at the journal's creation, the records' write, and the end
  const auto look = [&system, &guarded] {
    const platform::Handle other = system.open_as(2, kPlayer);
    guarded.push_back(
        system.try_range_lock(other, kJournalByte, 1, platform::RangeLock::exclusive) == EBUSY);
    system.end(2);
  };
  system.at_call(Call::create_new, 1, look);
  system.at_call(Call::write, 1, look);
  LockPolicy locks;
  update_chosen(system, kDir, choose("all"), locks, changing({0, 1}));
  look();
  EXPECT_EQ(guarded, (std::vector<bool>{true, true, false}))
      << "taken before the creation, held at the write, given back at the end";
  EXPECT_EQ(system.files.count(kJournal), 0u);
  EXPECT_EQ(system.open_handles(), 0);
}

// --- Power cuts ---

// The pieces a power cut may land of a write, by the tear model: a write
// inside one aligned 4096-byte block whole, any other by its aligned
// 512-byte sectors.
std::vector<DiskEvent> torn_pieces(const DiskEvent& write) {
  const std::size_t end = write.offset + write.bytes.size();
  if (write.bytes.empty() || write.offset / 4096 == (end - 1) / 4096) return {write};
  std::vector<DiskEvent> pieces;
  for (std::size_t at = write.offset; at < end;) {
    const std::size_t to = std::min(end, (at / 512 + 1) * 512);
    DiskEvent piece = write;
    piece.offset = at;
    piece.bytes = write.bytes.substr(at - write.offset, to - at);
    pieces.push_back(std::move(piece));
    at = to;
  }
  return pieces;
}

// What a power cut after the first `events` of a run may leave on the
// disk: of each file that the directory held at its last sync (or at the
// start), the bytes it held at its last sync with any subset of the pieces
// of the writes since (see torn_pieces), in order; a file grown by a piece
// past its end is filled with zero bytes up to it.
std::vector<std::map<std::string, std::string>> crash_images(
    const std::vector<DiskEvent>& log, std::size_t events,
    std::map<std::string, std::uint64_t> entries, std::map<std::uint64_t, std::string> durable) {
  std::map<std::uint64_t, std::vector<const DiskEvent*>> unsynced;
  for (std::size_t i = 0; i < events; ++i) {
    const DiskEvent& e = log[i];
    if (e.kind == DiskEvent::Kind::write) unsynced[e.inode].push_back(&e);
    if (e.kind == DiskEvent::Kind::directory_sync) entries = e.entries;
    if (e.kind != DiskEvent::Kind::sync) continue;
    for (const DiskEvent* w : unsynced[e.inode]) {
      std::string& bytes = durable[e.inode];
      if (bytes.size() < w->offset + w->bytes.size()) bytes.resize(w->offset + w->bytes.size());
      bytes.replace(w->offset, w->bytes.size(), w->bytes);
    }
    unsynced[e.inode].clear();
  }
  std::vector<DiskEvent> pieces;
  for (const auto& [name, inode] : entries) {
    for (const DiskEvent* w : unsynced[inode]) {
      for (DiskEvent& piece : torn_pieces(*w)) pieces.push_back(std::move(piece));
    }
  }
  std::vector<const DiskEvent*> open;
  for (const DiskEvent& piece : pieces) open.push_back(&piece);
  std::vector<std::map<std::string, std::string>> images;
  for (std::size_t subset = 0; subset < (std::size_t{1} << open.size()); ++subset) {
    std::map<std::string, std::string> image;
    for (const auto& [name, inode] : entries) {
      std::string bytes = durable[inode];
      for (std::size_t i = 0; i < open.size(); ++i) {
        const DiskEvent* w = open[i];
        if ((subset >> i & 1) == 0 || w->inode != inode) continue;
        if (bytes.size() < w->offset + w->bytes.size()) bytes.resize(w->offset + w->bytes.size());
        bytes.replace(w->offset, w->bytes.size(), w->bytes);
      }
      image[name] = bytes;
    }
    images.push_back(std::move(image));
  }
  return images;
}

// The files of a power cut's image, the player file first, so that it is
// the file of the same inode as in the run (the journal names it).
void add_image(ScriptedSystem& system, const std::map<std::string, std::string>& image) {
  system.add_bytes(kPlayer, image.at(kPlayer));
  for (const auto& [name, bytes] : image) {
    if (name != kPlayer) system.add_bytes(name, bytes);
  }
}

// For every point of a journaled run, every image a power cut could leave
// there, recovered: the player file is the old one or the new one whole.
TEST(PowerCuts, EveryImageOfAJournaledRunRecoversToTheOldFileOrTheNew) {
  struct Row {
    const char* name;
    std::size_t records;
    std::function<void(ScriptedSystem&, LockPolicy&)> run;
  };
  const Row rows[] = {
      {"--set of accounts 0, 1 and 3: two runs", 4,
       [](ScriptedSystem& d, LockPolicy& l) {
         update_chosen(d, kDir, choose("all"), l, changing({0, 1, 3}));
       }},
      {"W of account 17, across a block", 20,
       [](ScriptedSystem& d, LockPolicy& l) {
         RecordPatch patch;
         patch.values.bytes.fill(0x5A);
         patch.set.set();
         update_player(d, 17, kDir, patch, l);
       }},
      {"--add-account: an append of a record", 3,
       [](ScriptedSystem& d, LockPolicy& l) {
         NewAccount account;
         std::string why;
         account.edits.push_back(*parse_edit("Name=Newcomer", &why));
         add_account(d, kDir, account, l);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string original = player_file_bytes(row.records);
    ScriptedSystem clean;
    clean.add_bytes(kPlayer, original);
    const std::map<std::string, std::uint64_t> entries{{kPlayer, clean.inode_of(kPlayer)}};
    const std::map<std::uint64_t, std::string> durable{{clean.inode_of(kPlayer), original}};
    LockPolicy clean_locks;
    row.run(clean, clean_locks);
    const std::string done = clean.bytes(kPlayer);
    ASSERT_NE(done, original);
    ASSERT_GE(clean.disk_events.size(), 6u) << "the run wrote no journal";

    std::size_t images = 0;
    for (std::size_t events = 0; events <= clean.disk_events.size(); ++events) {
      for (const auto& image : crash_images(clean.disk_events, events, entries, durable)) {
        ++images;
        SCOPED_TRACE("after " + std::to_string(events) + " events, image " +
                     std::to_string(images));
        ScriptedSystem system;
        add_image(system, image);
        LockPolicy locks;
        StderrCapture err;
        try {
          PlayerStore store(system, kDir, platform::File::Access::read_write, StoreUse::recover,
                            locks);
          store.close();
        } catch (const Failure& failure) {
          ADD_FAILURE() << "the recovery fails: " << failure.what();
        }
        err.end();
        const std::string& now = system.bytes(kPlayer);
        EXPECT_TRUE(now == original || now == done) << "the player file is neither old nor new";
        EXPECT_EQ(system.files.count(kJournal), 0u);
      }
    }
    EXPECT_GT(images, clean.disk_events.size());
  }
}

// The player file that the recovery leaves of `image`, and whether it
// left the journal.
std::string recovered(const std::map<std::string, std::string>& image, bool* journal_left) {
  ScriptedSystem system;
  add_image(system, image);
  LockPolicy locks;
  StderrCapture err;
  try {
    PlayerStore store(system, kDir, platform::File::Access::read_write, StoreUse::recover, locks);
    store.close();
  } catch (const Failure& failure) {
    ADD_FAILURE() << "the recovery fails: " << failure.what();
  }
  err.end();
  *journal_left = system.files.count(kJournal) != 0;
  return system.bytes(kPlayer);
}

// A run that fails once its journal is synced changed nothing: every image
// a power cut could leave at any of its points, and the file it leaves,
// recover to the old file. A write cut short is undone, and its journal
// removed only once the undo is synced, so that an image in which that
// removal reached the disk holds the old bytes already; a failed sync of
// the player file keeps the journal, which the next run rolls back.
TEST(PowerCuts, ARunThatFailsOnceItsJournalIsSyncedRecoversToTheOldFile) {
  struct Row {
    const char* name;
    std::function<void(ScriptedSystem&)> fault;
    bool journal_removed;
  };
  // The journal's rest and head are writes 1 and 2, each synced.
  const Row rows[] = {
      {"the second write stops part way",
       [](ScriptedSystem& d) { d.fail_write_part_way(4, 100, ENOSPC); }, true},
      {"the first write stops part way, the undo's sync fails",
       [](ScriptedSystem& d) {
         d.fail_write_part_way(3, kRecordSize + 5, ENOSPC);
         d.fail(Call::sync, 3, EIO);
       },
       false},
      {"the player file's sync fails", [](ScriptedSystem& d) { d.fail(Call::sync, 3, EIO); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string original = player_file_bytes(4);
    ScriptedSystem system;
    system.add_bytes(kPlayer, original);
    const std::map<std::string, std::uint64_t> entries{{kPlayer, system.inode_of(kPlayer)}};
    const std::map<std::uint64_t, std::string> durable{{system.inode_of(kPlayer), original}};
    row.fault(system);
    LockPolicy locks;
    EXPECT_THROW(update_chosen(system, kDir, choose("all"), locks, changing({0, 1, 3})), Failure);
    ASSERT_EQ(system.files.count(kJournal), row.journal_removed ? 0u : 1u);

    for (std::size_t events = 0; events <= system.disk_events.size(); ++events) {
      for (const auto& image : crash_images(system.disk_events, events, entries, durable)) {
        SCOPED_TRACE("after " + std::to_string(events) + " events");
        bool journal_left = true;
        EXPECT_EQ(recovered(image, &journal_left), original);
        EXPECT_FALSE(journal_left);
      }
    }
    if (row.journal_removed) {
      for (auto image :
           crash_images(system.disk_events, system.disk_events.size(), entries, durable)) {
        SCOPED_TRACE("the journal's removal on the disk");
        image.erase(kJournal);
        bool journal_left = true;
        EXPECT_EQ(recovered(image, &journal_left), original);
      }
    }
    bool journal_left = true;
    std::map<std::string, std::string> left{{kPlayer, system.bytes(kPlayer)}};
    if (!row.journal_removed) left[kJournal] = system.bytes(kJournal);
    EXPECT_EQ(recovered(left, &journal_left), original) << "the next run";
    EXPECT_FALSE(journal_left);
  }
}

// A recovery cut by a power cut at any point, by the tear model, and then
// recovered again: the old file, the journal gone.
TEST(PowerCuts, EveryImageOfARecoveryRecoversToTheOldFile) {
  ScriptedSystem system;
  system.add_bytes(kPlayer, with_changes(4, {0, 1, 3}));
  const std::uint64_t player = system.inode_of(kPlayer);
  RecordChanges changes = changes_of({0, 1, 3});
  const std::span<const char> journal = changes.journal(1, player);
  system.add_bytes(kJournal, std::string(journal.begin(), journal.end()));
  const std::map<std::string, std::uint64_t> entries{{kPlayer, player},
                                                     {kJournal, system.inode_of(kJournal)}};
  const std::map<std::uint64_t, std::string> durable{
      {player, system.bytes(kPlayer)}, {system.inode_of(kJournal), system.bytes(kJournal)}};
  bool journal_left = true;
  const std::string original = player_file_bytes(4);
  std::map<std::string, std::string> start;
  for (const auto& [name, inode] : entries) start[name] = durable.at(inode);
  ASSERT_EQ(recovered(start, &journal_left), original);
  LockPolicy locks;
  StderrCapture err;
  PlayerStore(system, kDir, platform::File::Access::read_write, StoreUse::recover, locks).close();
  err.end();
  for (std::size_t events = 0; events <= system.disk_events.size(); ++events) {
    for (const auto& image : crash_images(system.disk_events, events, entries, durable)) {
      SCOPED_TRACE("after " + std::to_string(events) + " events");
      if (image.count(kJournal) == 0) {
        EXPECT_EQ(image.at(kPlayer), original) << "the journal went before the file was old";
        continue;
      }
      EXPECT_EQ(recovered(image, &journal_left), original);
      EXPECT_FALSE(journal_left);
    }
  }
}

// --- Trust: the journal cannot be turned against the file ---

// The journal of `changes` to the player file of `system`, tied to it.
std::string tied_journal(ScriptedSystem& system, RecordChanges changes) {
  const std::span<const char> bytes = changes.journal(1, system.inode_of(kPlayer));
  return {bytes.begin(), bytes.end()};
}

// Another user moves the player file aside and puts the name on a file of
// root's (a symbolic link to it, or the name itself) before any one call of
// a roll back: the roll back goes through the handle it opened and
// checked, so that file is never written.
TEST(PlayerStoreTrust, ANameSwappedForALinkDuringARollBackNeverLeadsTheWrite) {
  const std::string victim = "etc/shadow";
  const std::string kept = "lord/player.old";
  const auto scene = [&](ScriptedSystem& system) {
    system.add_bytes(kPlayer, with_changes(4, {0, 1}));
    system.add_bytes(kJournal, tied_journal(system, changes_of({0, 1})));
    system.add_bytes(victim, with_changes(4, {0, 1}));  // what the roll back would undo
  };
  ScriptedSystem clean;
  scene(clean);
  LockPolicy clean_locks;
  StderrCapture clean_err;
  PlayerStore(clean, kDir, platform::File::Access::read, StoreUse::read, clean_locks).close();
  clean_err.end();
  ASSERT_EQ(clean.bytes(kPlayer), player_file_bytes(4));
  std::map<Call, int> counts;
  for (const Call call : clean.log) {
    const int nth = ++counts[call];
    for (const bool link : {true, false}) {
      SCOPED_TRACE(std::string(testing_support::call_name(call)) + " #" + std::to_string(nth) +
                   (link ? ", a link" : ", the name"));
      ScriptedSystem system;
      scene(system);
      system.at_call(call, nth, [&] {
        if (system.files.count(kPlayer) == 0 || system.files.count(kept) != 0) return;
        system.files[kept] = system.files.at(kPlayer);
        system.files.erase(kPlayer);
        if (link) {
          system.symbolic_links[kPlayer] = victim;
        } else {
          system.files[kPlayer] = system.files.at(victim);
        }
      });
      LockPolicy locks;
      StderrCapture err;
      try {
        PlayerStore(system, kDir, platform::File::Access::read, StoreUse::read, locks).close();
      } catch (const Failure&) {
      }
      err.end();
      EXPECT_EQ(system.bytes(victim), with_changes(4, {0, 1}));
      const std::string& file = system.bytes(system.files.count(kept) ? kept : kPlayer);
      EXPECT_TRUE(file == player_file_bytes(4) || file == with_changes(4, {0, 1}));
    }
  }
}

// A run that may not write the player file reads the records of a change
// left unfinished as they were before it, says who can roll it back, and
// changes nothing; its write is refused.
TEST(PlayerStoreTrust, ARunThatMayNotWriteReadsThroughTheJournal) {
  ScriptedSystem system;
  const std::string file = with_changes(3, {0, 1});
  system.add_bytes(kPlayer, file);
  const std::string journal = tied_journal(system, changes_of({0, 1}));
  system.add_bytes(kJournal, journal);
  system.read_only.insert(kPlayer);
  LockPolicy locks;
  StderrCapture err;
  const ChosenRecords read = read_chosen(system, kDir, choose("all"), false, locks);
  EXPECT_EQ(err.end(),
            "heroform: warning: " + kPlayer +
                ": a run left the change of records of accounts 0 to 1 unfinished (" + kJournal +
                "); read as before that change, which heroform --recover lord/ by a user who " +
                "may write the player file rolls back\n");
  ASSERT_EQ(read.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.records[i].bytes, record_at(player_file_bytes(3), i).bytes);
  }
  EXPECT_EQ(system.bytes(kPlayer), file);
  EXPECT_EQ(system.bytes(kJournal), journal);
  EXPECT_THROW(update_chosen(system, kDir, choose("all"), locks, changing({2})), Failure);
  EXPECT_EQ(system.bytes(kPlayer), file);
  EXPECT_EQ(system.open_handles(), 0);
}

// After a crash, a peer writes a field of a record that the dead run
// changed: every mix of the field's old and new bytes, in one sector, is
// the peer's write, kept and named with the change's other accounts; only
// all old or all new is the dead run's.
TEST(PlayerStoreTrust, APeersMixOfOldAndNewBytesInAFieldIsKeptAndNamed) {
  constexpr std::size_t kGold = 109;  // GoldInHand, 4 bytes
  RecordChanges changes;
  PlayerRecord old0 = patterned_record(0);
  PlayerRecord new0 = old0;
  new0.bytes[10] ^= 0x55;
  changes.add(0, old0, new0);
  PlayerRecord old1 = patterned_record(1);
  PlayerRecord new1 = old1;
  for (std::size_t b = 0; b < 4; ++b) {
    old1.bytes[kGold + b] = static_cast<std::uint8_t>(1 + b);
    new1.bytes[kGold + b] = static_cast<std::uint8_t>(5 + b);
  }
  new1.bytes[210] ^= 0x11;  // Kids, changed by the dead run too
  RecordChanges journaled;
  journaled.add(0, old0, new0);
  journaled.add(1, old1, new1);
  for (unsigned mix = 0; mix < 16; ++mix) {
    SCOPED_TRACE("the new bytes of the field: mask " + std::to_string(mix));
    PlayerRecord now = new1;
    for (std::size_t b = 0; b < 4; ++b) {
      if ((mix >> b & 1) == 0) now.bytes[kGold + b] = old1.bytes[kGold + b];
    }
    ScriptedSystem system;
    std::string file = record_bytes(new0) + record_bytes(now) + record_bytes(patterned_record(2));
    system.add_bytes(kPlayer, file);
    system.add_bytes(kJournal, tied_journal(system, journaled));
    LockPolicy locks;
    StderrCapture err;
    PlayerStore(system, kDir, platform::File::Access::read_write, StoreUse::recover, locks).close();
    const std::string said = err.end();
    const bool peers = mix != 15;
    std::string want = record_bytes(old0) + (peers ? record_bytes(now) : record_bytes(old1)) +
                       record_bytes(patterned_record(2));
    EXPECT_EQ(system.bytes(kPlayer), want);
    EXPECT_EQ(said.find("record of account 1 was changed by another program since an unfinished "
                        "run wrote it; kept as it is; the same change covered the record of "
                        "account 0") != std::string::npos,
              peers)
        << said;
    EXPECT_EQ(system.files.count(kJournal), 0u);
  }
}

// A journal of another player file of the same size, one cut short by a
// power cut before its head (zero bytes, the file's full length), and one
// renamed away by its writer's run and brought back (made inert): the
// first is left alone, the others removed, none applied.
TEST(PlayerStoreTrust, AJournalOfAnotherFileIsLeftAloneAndOneWithoutItsHeadIsRemoved) {
  ScriptedSystem other;
  other.add_bytes("elsewhere/player.dat", with_changes(3, {0, 1}));
  other.add("x");
  RecordChanges foreign = changes_of({0, 1});
  const std::span<const char> foreign_bytes =
      foreign.journal(1, other.inode_of("elsewhere/player.dat") + 100);
  std::string headless = journal_bytes(changes_of({0, 1}));
  std::fill_n(headless.begin(), kJournalHeadBytes, '\0');
  struct Row {
    const char* name;
    std::string journal;
    bool left;
    const char* told;
  } rows[] = {
      {"another file's", std::string(foreign_bytes.begin(), foreign_bytes.end()), true,
       "is the journal of another file"},
      {"its head never on the disk", headless, false, "removed the journal, which holds no change"},
      {"made inert", std::string(2 * kRecordSize, '\0'), false,
       "removed the journal, which holds no change"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedSystem system;
    const std::string file = with_changes(3, {0, 1});
    system.add_bytes(kPlayer, file);
    system.add_bytes(kJournal, row.journal);
    LockPolicy locks;
    StderrCapture err;
    read_chosen(system, kDir, choose("all"), false, locks);
    const std::string said = err.end();
    EXPECT_NE(said.find(row.told), std::string::npos) << said;
    EXPECT_EQ(system.bytes(kPlayer), file);
    EXPECT_EQ(system.files.count(kJournal), row.left ? 1u : 0u);
  }
}

// A journal that holds no change and cannot be removed (another program
// keeps it open, as an on-access scanner does on Windows): a read goes on
// with a warning; a write refuses, nothing changed.
TEST(PlayerStoreTrust, AReadGoesOnPastAnInertJournalItCannotRemove) {
  ScriptedSystem system;
  const std::string file = with_changes(3, {0, 1});
  system.add_bytes(kPlayer, file);
  system.add_bytes(kJournal, std::string(kJournalHeadBytes, '\0'));
  system.remove_errors[kJournal] = EBUSY;
  LockPolicy locks;
  StderrCapture err;
  EXPECT_EQ(read_chosen(system, kDir, choose("all"), false, locks).records.size(), 3u);
  EXPECT_EQ(err.end(), "heroform: warning: " + kJournal +
                           ": cannot remove the journal, which holds no change: Device or "
                           "resource busy\n");
  EXPECT_THROW(update_chosen(system, kDir, choose("all"), locks, changing({2})), Failure);
  EXPECT_EQ(system.bytes(kPlayer), file);
  EXPECT_EQ(system.files.count(kJournal), 1u);
  EXPECT_EQ(system.open_handles(), 0);
}
}  // namespace

namespace {

// The store's messages name the player file as its directory spells it.
TEST(PlayerStoreNames, AFileThatCannotBeOpenedIsNamedAsFound) {
  for (const auto access : {platform::File::Access::read, platform::File::Access::read_write}) {
    ScriptedSystem system;
    system.add_bytes("lord/PLAYER.DAT", player_file_bytes(2));
    system.open_errors["lord/PLAYER.DAT"] = EACCES;
    LockPolicy locks;
    std::string message;
    try {
      PlayerStore store(system, kDir, access, StoreUse::read, locks);
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_EQ(message, "lord/PLAYER.DAT: Permission denied");
  }
}

}  // namespace
