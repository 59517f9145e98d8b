/*
 * Reads the span of player records that a set of account choices needs, and can write changed ones
 * back in place. Both public functions take the lock file's guard first, then open the player
 * file, then range-lock and read the span through read_span. An update runs the caller's change
 * twice: on copies, to find the range that differs, and again on blocks going out. The records as
 * read stay untouched in memory throughout, since an undo writes them back.
 */
#include "files/player_edit.h"

#include <algorithm>
#include <span>

#include "files/player_file.h"
#include "files/player_list.h"
#include "lock/lock_file.h"
#include "lock/range_lock.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/system_failure.h"

namespace {

using platform::File;

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

// Records written at a time.
constexpr std::int64_t kBlockRecords = 1024;

// Views neighbouring records as one run of bytes, so PlayerRecord must hold nothing besides its
// bytes. `from` must index an existing record, which is why callers skip empty spans.
std::span<std::uint8_t> bytes_of(std::vector<PlayerRecord>& records, std::size_t from,
                                 std::size_t count) {
  return {records[from].bytes.data(), count * kRecordSize};
}

// Locks and reads the span of records that `choices` need from the open
// player file, and picks the chosen accounts among them.
ChosenRecords read_span(const File& file, const std::vector<AccountChoice>& choices,
                        bool one_per_name, File::Lock kind) {
  ChosenRecords chosen;
  chosen.file = file.name();
  // The division drops a partial record at the end: a file of three and a half records counts as
  // 3.
  const std::int64_t records = std::min(file.size() / kRecordBytes, kLastAccount + 1);
  std::int64_t first = 0;
  std::int64_t end = 0;
  numbered_span(choices, records, file.name(), &first, &end);
  // Some choices can only be settled by looking at every record, so the numbered span gives way to
  // the whole range.
  if (needs_every_record(choices)) first = 0, end = records;
  chosen.first = first;
  chosen.records.resize(static_cast<std::size_t>(end - first));
  // A range lock of length 0 would reach to any end: an empty read needs none.
  if (end > first) {
    const std::int64_t offset = first * kRecordBytes;
    const std::int64_t length = (end - first) * kRecordBytes;
    lock_range(file, offset, length, kind,
               file.name() + ": records of accounts " + std::to_string(first) + " to " +
                   std::to_string(end - 1));
    check(file.name(), file.read_at(bytes_of(chosen.records, 0, chosen.records.size()), offset));
  }
  chosen.accounts = chosen_accounts(choices, first, chosen.records, file.name(), one_per_name);
  return chosen;
}

}  // namespace

ChosenRecords read_chosen(platform::System& system, const std::string& dir,
                          const std::vector<AccountChoice>& choices, bool one_per_name,
                          LockPolicy& locks) {
  const std::string path = player_path(dir);
  LockGuard lock(system, path, locks);
  File file(system);
  check(path, file.open_existing(path, File::Access::read, lock.data_spelling()));
  ChosenRecords chosen = read_span(file, choices, one_per_name, File::Lock::shared);
  check(file.name(), file.close());
  return chosen;
}

void update_chosen(platform::System& system, const std::string& dir,
                   const std::vector<AccountChoice>& choices, LockPolicy& locks,
                   const std::function<void(std::int64_t, PlayerRecord&)>& change) {
  const std::string path = player_path(dir);
  LockGuard lock(system, path, locks);
  File file(system);
  check(path, file.open_existing(path, File::Access::read_write, lock.data_spelling()));
  ChosenRecords chosen = read_span(file, choices, true, File::Lock::exclusive);

  // The first pass finds the records that change, from `from` up to `to`.
  std::size_t from = chosen.records.size();
  // With `from` at the size and `to` at 0, a pass that finds no change leaves from >= to, even
  // when no records were read.
  std::size_t to = 0;
  for (const std::int64_t account : chosen.accounts) {
    const auto i = static_cast<std::size_t>(account - chosen.first);
    // The change is tried on a copy, so a throw here leaves both the file and the records read as
    // they were.
    PlayerRecord record = chosen.records[i];
    change(account, record);
    if (record.bytes == chosen.records[i].bytes) continue;
    from = std::min(from, i);
    // Accounts ascend, so the latest changed index is also the highest.
    to = i + 1;
  }
  if (from >= to) return check(file.name(), file.close());
  const auto at = [&chosen](std::size_t i) {
    return (chosen.first + static_cast<std::int64_t>(i)) * kRecordBytes;
  };
  const std::string name = file.name() + ": records of accounts " +
                           std::to_string(chosen.first + static_cast<std::int64_t>(from)) + " to " +
                           std::to_string(chosen.first + static_cast<std::int64_t>(to) - 1);
  check(name + " unchanged", file.make_room(at(from), at(to) - at(from)));
  // Confirmed as the last step before the first byte is written, after everything that can still
  // fail harmlessly.
  lock.confirm_held();

  // The second pass writes them in blocks, changed anew.
  std::vector<PlayerRecord> block(std::min(static_cast<std::size_t>(kBlockRecords), to - from));
  auto next = std::lower_bound(chosen.accounts.begin(), chosen.accounts.end(),
                               chosen.first + static_cast<std::int64_t>(from));
  for (std::size_t start = from; start < to; start += block.size()) {
    const std::size_t count = std::min(block.size(), to - start);
    // Unchosen records between the changed ones go out too, with the bytes just read; the
    // exclusive range lock covers them.
    std::copy_n(chosen.records.begin() + static_cast<std::ptrdiff_t>(start), count, block.begin());
    const std::int64_t end = chosen.first + static_cast<std::int64_t>(start + count);
    for (; next != chosen.accounts.end() && *next < end; ++next) {
      // The index is relative to the block: with first 10 and start 2, account 15 is block[3].
      change(*next, block[static_cast<std::size_t>(*next - chosen.first) - start]);
    }
    std::size_t written = 0;
    if (const int code = file.write_at(bytes_of(block, 0, count), at(start), &written); code != 0) {
      // A write stopped part way is undone: the bytes it replaced go back,
      // into blocks that the part written has just shown to be there.
      const std::size_t done = (start - from) * kRecordSize + written;
      const bool undone =
          done == 0 ||
          file.write_at(bytes_of(chosen.records, from, to - from).first(done), at(from)) == 0;
      throw system_failure(name + (undone ? " unchanged" : " may be partly new"), code);
    }
  }
  // From here on the file has the new records, so a failure must no longer claim they are
  // unchanged.
  const std::string unconfirmed =
      file.name() + ": new records written but not confirmed on the disk";
  check(unconfirmed, file.sync());
  check(unconfirmed, file.close());
}
