#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lock/lock_file.h"
#include "lock/lock_style.h"
#include "lock/lock_tables.h"
#include "lock/take_over.h"
#include "platform/looks.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;

using lock_tables::kData;
using lock_tables::kLock;

TEST(LockName, ReplacesTheLastCharacter) {
  EXPECT_EQ(lock_name("lord/player.dat"), "lord/player.daX");
  EXPECT_EQ(lock_name("heroform.7"), "heroform.X");
  EXPECT_EQ(lock_name("heroform.12"), "heroform.1X");
  EXPECT_EQ(lock_name("heroform.-3"), "heroform.-X");
}

HeldLock held;  // each test's lock, when it takes one by hand

// The style a guard chooses for the game directory, and the protocol's
// calls under it.
LockStyle style_of(ScriptedSystem& system) { return lock_style(system, "lord/"); }
LockOutcome take(ScriptedSystem& system) {
  return take_lock(system, style_of(system), kData, &held);
}
int release(ScriptedSystem& system) { return release_lock(system, kData, held); }

TEST(Lock, FreeLockIsTakenAtOnceAndGivenBack) {
  ScriptedSystem system;
  EXPECT_EQ(take(system).code, 0);
  EXPECT_EQ(system.pauses, 0);
  EXPECT_EQ(system.files.count(kLock), 1u);
  EXPECT_TRUE(system.record_locked(held.handle)) << "proof of life";
  EXPECT_EQ(release(system), 0);
  EXPECT_TRUE(system.files.empty());
  EXPECT_EQ(system.open_handles(), 0);
}

TEST(Lock, WaitsForTheHolderAndGoesOnWithinOnePoll) {
  ScriptedSystem system;
  system.add(kLock);
  system.events.push_back({200, [&] { system.files.erase(kLock); }});
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 200);
  EXPECT_LE(system.clock, 200 + kLockPollMs);
  EXPECT_EQ(system.files.count(kLock), 1u);
}

// Another program's lock, or one of a run that crashed: nobody proves to
// hold it.
TEST(Lock, TakesOverALockThatStaysTheSameForThreeSecondsWithoutProofOfLife) {
  ScriptedSystem system;
  system.add(kLock);
  const platform::Identity stale = system.files[kLock];
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, kLockPatienceMs);
  EXPECT_LE(system.clock, kLockPatienceMs + kLockPollMs);
  ASSERT_EQ(system.files.count(kLock), 1u);
  EXPECT_FALSE(system.files[kLock] == stale) << "the lock is made anew, as this taker's own";
}

TEST(Lock, ALockThatChangesStartsANewWait) {
  ScriptedSystem system;
  system.add(kLock);
  system.events.push_back({2000, [&] { system.add(kLock); }});  // someone took it anew
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 2000 + kLockPatienceMs);
  EXPECT_LE(system.clock, 2000 + kLockPatienceMs + 2 * kLockPollMs);
}

TEST(Lock, ALockTakenOverBySomeoneElseFirstIsWaitedFor) {
  ScriptedSystem system;
  system.add(kLock);
  // Just as the wait runs out, another taker replaces the stale file.
  system.events.push_back({kLockPatienceMs, [&] { system.add(kLock); }});
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 2 * kLockPatienceMs);
}

// A holder that stalls past three seconds keeps its lock while it proves
// to be alive; the waiter goes on once it lets go.
TEST(Lock, ALiveHolderIsWaitedForPastThreeSeconds) {
  ScriptedSystem system;
  system.add(kLock);
  system.hold(kLock);
  system.events.push_back({10000, [&] { system.files.erase(kLock); }});
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 10000);
  EXPECT_LE(system.clock, 10000 + kLockPollMs);
}

TEST(Lock, ALiveHolderIsGivenUpOnAfterSixtySecondsWithNothingChanged) {
  LockPolicy locks;
  ScriptedSystem system;
  system.add(kLock);
  system.hold(kLock);
  const auto before = system.files;
  const LockOutcome error = take(system);
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.code, EBUSY);
  EXPECT_EQ(error.name, kLock);
  EXPECT_GE(system.clock, kLockLiveLimitMs);
  EXPECT_LE(system.clock, kLockLiveLimitMs + kLockPollMs);
  EXPECT_EQ(system.files, before);

  system.clock = 0;
  try {
    LockGuard guard(system, kData, locks);
    ADD_FAILURE() << "the guard went on";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "lord/player.daX: lock file held by a running process for 60 s; nothing changed");
    EXPECT_EQ(failure.exit_code(), kExitHeld);
  }
  EXPECT_EQ(system.files, before);
  EXPECT_TRUE(system.removed.empty());
}

// A holder that crashes during the wait loses its proof of life: the lock
// is taken over once it has stayed the same for three seconds.
TEST(Lock, AHolderThatDiesIsTakenOverThreeSecondsAfterTheWaitBegan) {
  ScriptedSystem system;
  system.add(kLock);
  system.hold(kLock);
  system.events.push_back({5000, [&] { system.end(1); }});
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 5000);
  EXPECT_LE(system.clock, 5000 + kLockPollMs);
}

TEST(Lock, SeesALockNamedInOtherCase) {
  ScriptedSystem system;
  system.add("lord/PLAYER.DAX");
  system.events.push_back({100, [&] { system.files.erase("lord/PLAYER.DAX"); }});
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 100);
}

TEST(Lock, ADirectoryOfTheLockNameIsNoLockAndCannotBeMade) {
  LockPolicy locks;
  ScriptedSystem system;
  system.not_files.insert(kLock);
  const LockOutcome error = take(system);
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(system.pauses, 0);

  testing::internal::CaptureStderr();
  { LockGuard guard(system, kData, locks); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "heroform: warning: cannot create lock file lord/player.daX: a directory or other "
            "non-file is "
            "in its place; going on without it\n");
}

// Another user's lock file left behind in a sticky directory cannot be
// deleted: the run says so once, in those words, and goes on (its record
// lock still guards the record).
TEST(Lock, ALockLeftBehindThatCannotBeTakenOverIsToldAsSuch) {
  LockPolicy locks;
  ScriptedSystem system;
  system.add(kLock);
  system.read_only.insert(kLock);
  system.remove_errors[kLock] = EPERM;
  testing::internal::CaptureStderr();
  { LockGuard guard(system, kData, locks); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "heroform: warning: cannot take over lock file lord/player.daX left behind: "
            "Operation not permitted; going on without it\n");
  EXPECT_GE(system.clock, kLockPatienceMs);
  EXPECT_EQ(system.files.count(kLock), 1u);
}

TEST(Lock, CreationFailureIsReported) {
  ScriptedSystem system;
  system.create_error = EACCES;
  const LockOutcome error = take(system);
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.code, EACCES);
}

// Network file systems may refuse the exclusive creation of a name that
// another client holds with EPERM: while a lock file is there, that is a
// busy lock, waited for like any other, not one that cannot be made.
TEST(Lock, ACreationRefusedWithAnotherCodeWhileALockIsThereIsABusyLock) {
  for (const int refusal : {EPERM, EACCES}) {
    SCOPED_TRACE(refusal);
    ScriptedSystem system;
    system.busy_create_error = refusal;
    // The look finds no lock; by the creation another run has made its own.
    system.before_create = [&] {
      system.add(kLock);
      system.hold(kLock);
    };
    system.events.push_back({500, [&] { system.files.erase(kLock); }});
    EXPECT_EQ(take(system).code, 0);
    EXPECT_GE(system.clock, 500);
    EXPECT_LE(system.clock, 500 + kLockPollMs);
    EXPECT_EQ(system.files.count(kLock), 1u);
  }
}

// sshfs and SMB refuse the loser of a race for a name with EPERM or
// EBUSY; when the winner has let go again before the loser looks, nothing
// is there to explain the refusal. The run tries again rather than going
// on without a lock, and a refusal that stays is bounded like any wait.
TEST(Lock, ARefusedCreationWithNothingThereIsTriedAgain) {
  for (const int refusal : {EPERM, EBUSY}) {
    SCOPED_TRACE(refusal);
    ScriptedSystem system;
    system.busy_create_error = refusal;
    system.before_create = [&] {
      system.add(kLock);
      system.hold(kLock);
    };
    system.after_refusal = [&] { system.files.erase(kLock); };
    EXPECT_EQ(take(system).code, 0);
    EXPECT_EQ(system.clock, 0);
    EXPECT_EQ(system.files.count(kLock), 1u);

    ScriptedSystem stuck;
    stuck.create_error = refusal;
    const LockOutcome error = take(stuck);
    EXPECT_NE(error.code, 0);
    EXPECT_EQ(error.code, refusal);
    EXPECT_GE(stuck.clock, kLockPatienceMs);
    EXPECT_LE(stuck.clock, kLockPatienceMs + kLockPollMs);
  }
  ScriptedSystem not_writable;  // a refusal that means what it says: at once
  not_writable.create_error = EACCES;
  EXPECT_NE(take(not_writable).code, 0);
  EXPECT_EQ(not_writable.clock, 0);
}

// A client's cache still shows a lock file that was deleted through
// another client: the exclusive creation answers EEXIST from it, while the
// look, which asks the file system, finds nothing. The run tries again
// shortly rather than taking the name for something in the way (going on
// without a lock) or waiting out three seconds.
TEST(Lock, ACachedEntryOfALockAlreadyGoneDelaysOnlyUntilTheCacheLetsGo) {
  ScriptedSystem system;
  system.cached_until = 200;
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 200);
  EXPECT_LE(system.clock, 200 + kLockPollMs);
  EXPECT_EQ(system.files.count(kLock), 1u);

  // Also right after a wait for a lock file that then went away.
  ScriptedSystem after_wait;
  after_wait.add(kLock);
  after_wait.events.push_back({2900, [&] {
                                 after_wait.files.clear();
                                 after_wait.cached_until = 3200;
                               }});
  EXPECT_EQ(take(after_wait).code, 0);
  EXPECT_GE(after_wait.clock, 3200);

  ScriptedSystem stuck;  // a cache that never lets go: bounded like any wait
  stuck.cached_until = 1000000;
  const LockOutcome error = take(stuck);
  EXPECT_NE(error.code, 0);
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_LE(stuck.clock, kLockPatienceMs + kLockPollMs);
}

// What ends a wait, with the bound it keeps: the guard's message, and
// every file as it was.
struct Ending {
  const char* name;
  std::function<void(ScriptedSystem&)> scene;
  std::int64_t earliest, latest;  // on the scripted system's clock
  const char* message;
};

TEST(LockGuard, EveryWaitEndsWithinItsBoundAndLeavesEveryFileAsItWas) {
  LockPolicy locks;
  const Ending endings[] = {
      {"a holder that changes its lock file every second, proving nothing",
       [](ScriptedSystem& system) {
         system.add(kLock);
         for (std::int64_t t = 1000; t < 2 * kLockLiveLimitMs; t += 1000) {
           system.events.push_back({t, [&system, t] {
                                      system.files[kLock].size += 1;
                                      system.files[kLock].mtime_ns = t;
                                    }});
         }
       },
       kLockLiveLimitMs, kLockLiveLimitMs + kLockPollMs,
       "lock file lord/player.daX keeps changing: in use by a running program for 60 s; "
       "nothing changed"},
      {"a holder that makes its lock file anew every second",
       [](ScriptedSystem& system) {
         system.add(kLock);
         for (std::int64_t t = 1000; t < 2 * kLockLiveLimitMs; t += 1000) {
           system.events.push_back({t, [&system] { system.add(kLock); }});
         }
       },
       kLockLiveLimitMs, kLockLiveLimitMs + kLockPollMs,
       "lock file lord/player.daX keeps changing: in use by a running program for 60 s; "
       "nothing changed"},
      {"a live holder that changes its lock file once in a while",
       [](ScriptedSystem& system) {
         system.add(kLock);
         system.hold(kLock);
         for (std::int64_t t = 5000; t < 2 * kLockLiveLimitMs; t += 5000) {
           system.events.push_back({t, [&system] { system.files[kLock].size += 1; }});
         }
       },
       kLockLiveLimitMs, kLockLiveLimitMs + kLockPollMs,
       "lord/player.daX: lock file held by a running process for 60 s; nothing changed"},
      {"a lock file that is a hard link of the data file",
       [](ScriptedSystem& system) {
         system.add(kData);
         system.files[kLock] = system.files[kData];
       },
       0, 0, "lord/player.daX: the lock file is the data file itself; nothing changed"},
      {"a lock file in another case that is a symbolic link to the data file",
       [](ScriptedSystem& system) {
         system.add("lord/PLAYER.DAT");
         system.files["lord/PLAYER.DAX"] = system.files["lord/PLAYER.DAT"];
       },
       0, 0, "lord/PLAYER.DAX: the lock file is the data file itself; nothing changed"},
      {"a take-over that runs out of descriptors while the holder may live",
       [](ScriptedSystem& system) {
         system.add(kLock);
         system.fail(Call::open, 1, EMFILE);  // the take-over's first open
       },
       kLockPatienceMs, kLockPatienceMs + kLockPollMs,
       "lord/player.daX: cannot check whether this lock file is left behind; nothing changed: "
       "Too many open files"},
      {"a take-over that runs out of memory",
       [](ScriptedSystem& system) {
         system.add(kLock);
         system.fail(Call::open, 1, ENOMEM);
       },
       kLockPatienceMs, kLockPatienceMs + kLockPollMs,
       "lord/player.daX: cannot check whether this lock file is left behind; nothing changed: "
       "Cannot allocate memory"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    ScriptedSystem system;
    e.scene(system);
    std::set<std::string> names;
    for (const auto& file : system.files) names.insert(file.first);
    try {
      LockGuard guard(system, kData, locks);
      ADD_FAILURE() << "the guard went on";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), e.message);
      // A wait that ran to its bound is "try again"; the rest are failures.
      const bool gave_up = std::string(e.message).find("for 60 s") != std::string::npos;
      EXPECT_EQ(failure.exit_code(), gave_up ? kExitHeld : kExitNotDone);
    }
    EXPECT_GE(system.clock, e.earliest);
    EXPECT_LE(system.clock, e.latest);
    if (!system.events.empty()) {
      EXPECT_LT(system.clock, system.events.back().first) << "the holder let go before the end";
    }
    EXPECT_TRUE(system.removed.empty());
    EXPECT_EQ(system.open_handles(), 0);
    // Nothing was created or deleted, and what the scene's events did not
    // change is as it was.
    std::set<std::string> after;
    for (const auto& file : system.files) after.insert(file.first);
    EXPECT_EQ(after, names);
  }
}

// A lock file that keeps changing is waited for only as long as any: once
// it stays as it is, the usual three seconds take it over.
TEST(Lock, ALockThatChangesAWhileIsTakenOverThreeSecondsAfterItsLastChange) {
  ScriptedSystem system;
  system.add(kLock);
  for (std::int64_t t = 1000; t <= 20000; t += 1000) {
    system.events.push_back({t, [&system, t] { system.files[kLock].mtime_ns = t; }});
  }
  EXPECT_EQ(take(system).code, 0);
  EXPECT_GE(system.clock, 20000 + kLockPatienceMs);
  EXPECT_LE(system.clock, 20000 + kLockPatienceMs + kLockPollMs);
}

// A file whose name folds onto the lock's and that holds data is someone's
// file: never waited for, taken over or deleted. An empty one in another
// case, or one of the exact name that holds a pid (dotlockfile's), is a
// lock, taken over once it stays the same for three seconds.
TEST(Lock, OnlyALockIsTakenOver) {
  const struct {
    const char* name;
    const char* file;
    std::int64_t size;
    bool taken_over;
  } cases[] = {
      {"data under the lock's name in another case", "lord/player.dax", 5, false},
      {"data under the lock's name in capitals", "lord/PLAYER.DAX", 300, false},
      {"an empty lock in another case", "lord/PLAYER.DAX", 0, true},
      {"a pid under the exact name", "lord/player.daX", 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.add(c.file);
    system.files[c.file].size = c.size;
    const platform::Identity before = system.files[c.file];
    EXPECT_EQ(take(system).code, 0);
    EXPECT_EQ(system.clock, c.taken_over ? kLockPatienceMs : 0);
    EXPECT_EQ(system.files.count(kLock), 1u) << "the lock under its exact name, this run's";
    EXPECT_EQ(system.files.count(c.file) == 1 && system.files[c.file] == before, !c.taken_over);
    EXPECT_EQ(release(system), 0);
    EXPECT_EQ(system.files.size(), c.taken_over ? 0u : 1u);
  }
}

// Where names are matched ignoring case by the file system too, a file
// that holds data under the lock's name keeps the lock from being made: it
// is reported, kept, and the run goes on without the lock (or, under
// --strict, ends).
TEST(LockGuard, AFileThatIsNoLockInTheLocksPlaceIsKeptAndReported) {
  // On a DOS file system under POSIX the refusal is asked again while a
  // lock file is waited for; where the system itself matches names (Windows)
  // the entry is in the way at once.
  for (const bool windows : {false, true}) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(std::string(windows ? "Windows, " : "") + (strict ? "strict" : "not strict"));
      ScriptedSystem system;
      system.creation_ignores_case = true;
      system.names_fold = system.deleted_names_linger = windows;
      system.flocks = !windows;
      system.add("lord/PLAYER.DAX");
      system.files["lord/PLAYER.DAX"].size = 40;
      const auto before = system.files;
      LockPolicy locks{.files_required = strict};
      testing::internal::CaptureStderr();
      try {
        LockGuard guard(system, kData, locks);
        EXPECT_FALSE(strict) << "went on under --strict";
      } catch (const Failure& failure) {
        EXPECT_TRUE(strict);
        EXPECT_STREQ(failure.what(),
                     "lord/player.daX: cannot create this lock file: lord/PLAYER.DAX, which holds "
                     "data and is no lock file, has its name");
      }
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                strict ? ""
                       : "heroform: warning: cannot create lock file lord/player.daX: "
                         "lord/PLAYER.DAX, which holds data and is no lock file, has its name; "
                         "going on without it\n");
      EXPECT_EQ(system.files, before);
      EXPECT_LE(system.clock, windows ? 0 : kLockPatienceMs + kLockPollMs);
    }
  }
}

TEST(LockGuard, ReleasesOnEveryWayOutButOnlyItsOwnLock) {
  LockPolicy locks;
  ScriptedSystem system;
  try {
    LockGuard guard(system, kData, locks);
    EXPECT_EQ(system.files.count(kLock), 1u);
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(system.files.empty());
  EXPECT_EQ(system.removed, std::vector<std::string>{kLock});

  // A guard whose lock could not be made deletes nothing.
  system.create_error = EACCES;
  { LockGuard guard(system, kData, locks); }
  EXPECT_EQ(system.removed, std::vector<std::string>{kLock});
}

// The lock file was taken away during the hold (another program broke in,
// or a sysop deleted it and another run made its own): the release leaves
// whatever bears the name now, under the exact name or another case, and
// says so; what the guard protects is not written.
TEST(LockGuard, ALockTakenAwayIsNeitherWrittenUnderNorDeleted) {
  LockPolicy locks;
  const struct {
    const char* name;
    const char* replacement;  // what bears the lock's name at the release, or none
  } cases[] = {
      {"another party's lock under the exact name", "lord/player.daX"},
      {"a lock under another letter case", "lord/PLAYER.DAX"},
      {"no lock at all", nullptr},
  };
  for (const auto& c : cases) {
    for (const bool checked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checked ? ", checked before a write" : ", read only"));
      ScriptedSystem system;
      testing::internal::CaptureStderr();
      {
        LockGuard guard(system, kData, locks);
        EXPECT_NO_THROW(guard.confirm_held());
        system.files.erase(kLock);
        if (c.replacement != nullptr) system.add(c.replacement);
        if (checked) {
          try {
            guard.confirm_held();
            ADD_FAILURE() << "a lock taken away was taken as held";
          } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(),
                         "lord/player.daX: lock file taken over by another party; nothing changed");
          }
        }
      }
      // Said once: by the Failure, or else by the release.
      EXPECT_EQ(
          testing::internal::GetCapturedStderr(),
          checked ? ""
                  : "heroform: warning: lock file lord/player.daX was taken over by another party "
                    "during the run; left as it is\n");
      EXPECT_EQ(system.files.size(), c.replacement != nullptr ? 1u : 0u);
      if (c.replacement != nullptr) {
        EXPECT_EQ(system.files.count(c.replacement), 1u);
      }
      EXPECT_EQ(system.open_handles(), 0) << "the held file is closed all the same";
    }
  }
}

TEST(LockGuard, AGuardWithoutALockHasNothingToLose) {
  LockPolicy locks;
  ScriptedSystem system;
  system.create_error = EACCES;
  testing::internal::CaptureStderr();
  LockGuard guard(system, kData, locks);
  testing::internal::GetCapturedStderr();
  EXPECT_NO_THROW(guard.confirm_held());
}

// A taker that looks at the new lock file at the moment it is made holds
// its record lock for an instant: the proof of life is tried again each
// millisecond, ten times. A lock file that stays refused is no hold: it is
// removed and made anew, and where every new one is held so, the run gives
// up at its bound with nothing left. Only where the file system has no
// record locks at all is the lock file alone the lock (unmarked, told).
TEST(LockGuard, AProofOfLifeThatCannotBeHadIsNoHold) {
  const struct {
    const char* name;
    int instant;  // how long another process holds each new lock file's byte
    int holders;  // how many new lock files it holds so
    bool record_locks;
    std::int64_t clock;  // when the guard holds the lock
    int made;            // lock files created
    const char* failure;
    const char* told;
  } cases[] = {
      {"a taker's instant is waited out", 3, 1, true, 3, 1, nullptr, ""},
      {"a holder that stays: the lock file made anew", 1000, 1, true, 20, 2, nullptr, ""},
      {"every new lock file held: given up at the bound", 5000, 200, true, 1010, 51,
       "lord/player.daX: cannot lock the lock file as proof of life: Device or resource busy; "
       "gave up after 1 s; nothing changed",
       ""},
      {"no record locks at all: the lock file alone", 0, 0, false, 0, 1, nullptr,
       "heroform: warning: cannot lock lock file lord/player.daX: No locks available; another "
       "run may take it over if this one stalls\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.record_locks = c.record_locks;
    // Each creation tries the proof of life eleven times.
    for (int i = 0; i < c.holders; ++i) {
      system.at_call(Call::range_lock, 1 + 11 * i, [&system, &c, i] {
        system.hold(kLock, 2 + i);
        system.events.push_back({system.clock + c.instant, [&system, i] { system.end(2 + i); }});
      });
    }
    LockPolicy locks;
    locks.deadline = platform::Deadline(1000);
    testing::internal::CaptureStderr();
    std::string failure;
    std::string mark;
    std::int64_t held_at = -1;
    try {
      LockGuard guard(system, kData, locks);
      held_at = system.clock;
      mark = system.bytes(kLock);
    } catch (const Failure& f) {
      failure = f.what();
      held_at = system.clock;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.told);
    EXPECT_EQ(failure, c.failure ? c.failure : "");
    EXPECT_EQ(held_at, c.clock);
    EXPECT_EQ(system.calls(Call::create), c.made);
    if (c.failure == nullptr) {
      EXPECT_EQ(mark, c.record_locks ? "heroform 4242 node\n" : "");
    }
    EXPECT_EQ(system.files.count(kLock), 0u) << "no lock file left";
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// The check before a write asks the name alone; a fault of it stops the
// write, and the release still closes the lock file. Where deleted names
// linger (Windows), a name refused its attributes is one being deleted.
TEST(LockGuard, AFaultOfTheCheckBeforeAWriteEndsTheJob) {
  const struct {
    bool windows;
    int error;
    const char* message;
  } cases[] = {
      {false, EIO, "lord/player.daX: cannot check lock file; nothing changed: Input/output error"},
      {false, EACCES,
       "lord/player.daX: cannot check lock file; nothing changed: Permission denied"},
      {true, EIO, "lord/player.daX: cannot check lock file; nothing changed: Input/output error"},
      {true, EACCES, "lord/player.daX: lock file taken over by another party; nothing changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedSystem system;
    system.names_fold = system.deleted_names_linger = c.windows;
    system.flocks = !c.windows;
    LockPolicy locks;
    system.fail(Call::look_kept, 1, c.error);
    {
      LockGuard guard(system, kData, locks);
      try {
        guard.confirm_held();
        ADD_FAILURE() << "went on";
      } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), c.message);
      }
    }
    EXPECT_TRUE(system.files.empty());
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// The file system's kind decides the caveat, told once a run.
TEST(LockGuard, ASmbnetfsMountIsToldOnceThatItCannotKeepNodesApart) {
  ScriptedSystem system;
  system.kind = "fuse.smbnetfs";
  LockPolicy locks;
  testing::internal::CaptureStderr();
  { LockGuard guard(system, kData, locks); }
  { LockGuard guard(system, kData, locks); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "heroform: warning: lord/ is on smbnetfs, which creates no file exclusively: lock "
            "files cannot keep nodes on its mounts apart; mount the share with the kernel's cifs "
            "client\n");
  EXPECT_EQ(system.calls(Call::create), 2);
}

#ifndef _WIN32
// The protocol over the system itself, on a real directory: what a taker
// finds of a live holder, of an flock on the file, and of a file nobody
// holds; and a release that finds another file under its name.
TEST(SystemLocks, ProofOfLifeAndOwnershipAtRelease) {
  testing_support::TempDir dir;
  platform::System& system = platform::operating_system();
  const LockStyle style = lock_style(system, dir.path());
  const std::string data = dir / "player.dat";
  const std::string lock = dir / "player.daX";
  testing_support::write_file(data, "records");
  platform::Identity id;

  HeldLock live;
  ASSERT_EQ(take_lock(system, style, data, &live).code, 0);
  EXPECT_EQ(live.proof_error, 0);
  ASSERT_EQ(platform::identify(system, lock, &id), 0);
  // A lock of another open of the file, as another process's would be.
  EXPECT_EQ(take_over(system, style, lock, id, data), EBUSY) << "a live holder's lock taken over";
  EXPECT_EQ(still_held(system, style, data, live), 0);
  EXPECT_EQ(release_lock(system, data, live), 0);
  EXPECT_FALSE(testing_support::exists(lock));

  testing_support::write_file(lock, "");
  const int flocked = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(flocked, LOCK_EX), 0);
  ASSERT_EQ(platform::identify(system, lock, &id), 0);
  EXPECT_EQ(take_over(system, style, lock, id, data), EBUSY) << "an flock's holder is alive";
  ::close(flocked);
  EXPECT_EQ(take_over(system, style, lock, id, data), 0) << "nobody holds it: stale";
  EXPECT_FALSE(testing_support::exists(lock));

  // Taken away during the hold: another file bears the name at the release.
  ASSERT_EQ(take_lock(system, style, data, &live).code, 0);
  ASSERT_EQ(::rename(lock.c_str(), (dir / "aside").c_str()), 0);
  testing_support::write_file(lock, "another party's");
  EXPECT_EQ(still_held(system, style, data, live), ESTALE);
  EXPECT_EQ(release_lock(system, data, live), ESTALE);
  EXPECT_EQ(testing_support::read_file(lock), "another party's");
  EXPECT_TRUE(testing_support::exists(dir / "aside"));
}
#endif

}  // namespace

// Without its lock file, the file whose records the job changes must have
// record locks: where it has none either, the guard refuses the job; any
// other file, or one with record locks, is done without its lock file.
TEST(LockGuard, NeitherGuardRefusesOnlyTheFileWhoseRecordsChange) {
  const struct {
    const char* name;
    bool record_locks;
    bool changed;  // the policy names kData as the file whose records change
    const char* refusal;
  } cases[] = {
      {"no record locks, the records change", false, true,
       "lord/player.dat: neither lock can be had: cannot create lock file lord/player.daX: "
       "Permission denied; no record lock either: No locks available; nothing changed"},
      {"no record locks, another file changes", false, false, nullptr},
      {"record locks, the records change", true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system;
    system.add(kData, 708);
    system.create_error = EACCES;
    system.record_locks = c.record_locks;
    LockPolicy locks;
    if (c.changed) locks.changed_file = kData;
    const auto before = system.files;
    testing::internal::CaptureStderr();
    std::string refusal;
    try {
      LockGuard guard(system, kData, locks);
    } catch (const Failure& failure) {
      refusal = failure.what();
      EXPECT_EQ(failure.exit_code(), kExitNotDone);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "");
    EXPECT_EQ(told, c.refusal ? ""
                              : "heroform: warning: cannot create lock file lord/player.daX: "
                                "Permission denied; going on without it\n");
    EXPECT_EQ(system.files, before);
    EXPECT_EQ(system.open_handles(), 0);
  }
}
