/*
 * Checks the lock functions on a disk held in memory, so that waits of seconds pass without real
 * time. Each test that needs a disk lays out its files, may schedule events at clock values, and
 * calls the lock code, which reaches the disk through platform::Disk. Time moves only in pause_ms,
 * which then runs the events now due, so the poll that follows sees what they changed. The clock,
 * the file map and the call counters then tell a lock taken at once from one waited for or
 * replaced.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lock/lordlock.h"
#include "platform/disk.h"
#include "support/fixtures.h"
#include "util/ascii.h"

namespace {

// A disk of named files and a clock that moves only when the code under
// test pauses, with events that happen at given moments.
class ScriptedDisk final : public platform::Disk {
 public:
  std::map<std::string, platform::FileId> files;
  std::set<std::string> not_files;  // directories and the like
  int create_error = 0;
  std::int64_t clock = 0;
  std::vector<std::pair<std::int64_t, std::function<void()>>> events;
  int pauses = 0;
  int removes = 0;

  // Every call uses up a new inode number, so adding a name that exists gives it another identity;
  // the tests use this for a lock that someone else has made anew.
  void add(const std::string& name) { files[name] = platform::FileId{1, next_inode_++, 0, clock}; }

  // Hands back the stored spelling, which may differ in case from the path asked for, and does not
  // see not_files.
  int look(const std::string& path, std::string* name, platform::FileId* id) override {
    for (const auto& [n, file_id] : files) {
      if (n == path || ascii::equal_ignoring_case(n, path)) {
        *name = n;
        *id = file_id;
        return 0;
      }
    }
    return ENOENT;
  }
  int create_exclusive(const std::string& path) override {
    if (create_error != 0) return create_error;
    if (files.count(path) || not_files.count(path)) return EEXIST;
    add(path);
    return 0;
  }
  int occupied(const std::string& path) override { return not_files.count(path) ? 0 : ENOENT; }
  int remove_if_same(const std::string& name, const platform::FileId& id) override {
    const auto it = files.find(name);
    if (it == files.end() || !(it->second == id)) return ESTALE;
    files.erase(it);
    return 0;
  }
  int remove(const std::string& path) override {
    // Counted before the lookup, so that a failed attempt shows as well.
    ++removes;
    std::string name;
    platform::FileId id;
    if (look(path, &name, &id) != 0) return ENOENT;
    files.erase(name);
    return 0;
  }
  std::int64_t now_ms() override { return clock; }
  void pause_ms(int ms) override {
    ++pauses;
    clock += ms;
    for (auto& [when, what] : events) {
      // The slot is emptied before its event is called, so a later pause does not run it again. An
      // event must not add to the events vector, as this loop holds a reference into it.
      if (what && when <= clock) std::exchange(what, nullptr)();
    }
  }

 private:
  std::uint64_t next_inode_ = 1;
};

const std::string kData = "lord/player.dat";
const std::string kLock = "lord/player.daX";

TEST(LockName, ReplacesTheLastCharacter) {
  EXPECT_EQ(lock_name("lord/player.dat"), "lord/player.daX");
  EXPECT_EQ(lock_name("heroform.7"), "heroform.X");
  // Only one character gives way, so heroform.10 to heroform.19 share this lock name.
  EXPECT_EQ(lock_name("heroform.12"), "heroform.1X");
  EXPECT_EQ(lock_name("heroform.-3"), "heroform.-X");
}

TEST(Lock, FreeLockIsTakenAtOnceAndGivenBack) {
  ScriptedDisk disk;
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  EXPECT_EQ(disk.pauses, 0);
  EXPECT_EQ(disk.files.count(kLock), 1u);
  EXPECT_EQ(unlock_file(disk, kData), 0);
  EXPECT_TRUE(disk.files.empty());
  int error = 0;
  EXPECT_EQ(unlock_file(disk, kData, &error), -1);
  EXPECT_EQ(error, ENOENT);
}

TEST(Lock, WaitsForTheHolderAndGoesOnWithinOnePoll) {
  ScriptedDisk disk;
  disk.add(kLock);
  disk.events.push_back({200, [&] { disk.files.erase(kLock); }});
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  EXPECT_GE(disk.clock, 200);
  EXPECT_LE(disk.clock, 200 + kLockPollMs);
  EXPECT_EQ(disk.files.count(kLock), 1u);
}

TEST(Lock, TakesOverALockThatStaysTheSameForThreeSeconds) {
  ScriptedDisk disk;
  disk.add(kLock);
  const platform::FileId stale = disk.files[kLock];
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  EXPECT_GE(disk.clock, kLockPatienceMs);
  EXPECT_LE(disk.clock, kLockPatienceMs + kLockPollMs);
  ASSERT_EQ(disk.files.count(kLock), 1u);
  EXPECT_FALSE(disk.files[kLock] == stale) << "the lock is made anew, as this taker's own";
}

TEST(Lock, ALockThatChangesStartsANewWait) {
  ScriptedDisk disk;
  disk.add(kLock);
  disk.events.push_back({2000, [&] { disk.add(kLock); }});  // someone took it anew
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  EXPECT_GE(disk.clock, 2000 + kLockPatienceMs);
  // One poll may pass before the change is seen and another before the new wait ends, hence two
  // polls of slack.
  EXPECT_LE(disk.clock, 2000 + kLockPatienceMs + 2 * kLockPollMs);
}

TEST(Lock, ALockTakenOverBySomeoneElseFirstIsWaitedFor) {
  ScriptedDisk disk;
  disk.add(kLock);
  // Just as the wait runs out, another taker replaces the stale file.
  disk.events.push_back({kLockPatienceMs, [&] { disk.add(kLock); }});
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  // The event fires inside the pause that reaches the limit, so the code then meets a new identity
  // and has to wait the whole patience again.
  EXPECT_GE(disk.clock, 2 * kLockPatienceMs);
}

TEST(Lock, SeesALockNamedInOtherCase) {
  ScriptedDisk disk;
  disk.add("lord/PLAYER.DAX");
  disk.events.push_back({100, [&] { disk.files.erase("lord/PLAYER.DAX"); }});
  EXPECT_EQ(get_access_hard(disk, kData), 0);
  EXPECT_GE(disk.clock, 100);
}

TEST(Lock, ADirectoryOfTheLockNameIsNoLockAndCannotBeMade) {
  ScriptedDisk disk;
  disk.not_files.insert(kLock);
  int error = 0;
  EXPECT_EQ(get_access_hard(disk, kData, &error), -1);
  EXPECT_EQ(error, EEXIST);
  // Here look() finds nothing while create_exclusive() says EEXIST; the call must fail rather than
  // poll for a holder that does not exist.
  EXPECT_EQ(disk.pauses, 0);
}

TEST(Lock, CreationFailureIsReported) {
  ScriptedDisk disk;
  disk.create_error = EACCES;
  int error = 0;
  EXPECT_EQ(get_access_hard(disk, kData, &error), -1);
  EXPECT_EQ(error, EACCES);
}

TEST(LockGuard, ReleasesOnEveryWayOutButOnlyItsOwnLock) {
  ScriptedDisk disk;
  try {
    LockGuard guard(disk, kData);
    EXPECT_EQ(disk.files.count(kLock), 1u);
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(disk.files.empty());

  EXPECT_EQ(disk.removes, 1);

  // A guard whose lock could not be made deletes nothing.
  disk.create_error = EACCES;
  { LockGuard guard(disk, kData); }
  EXPECT_EQ(disk.removes, 1);
}

}  // namespace
