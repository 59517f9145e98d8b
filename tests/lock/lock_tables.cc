// The lock protocol's tables of rules and faults against the scripted
// system, a test each: every failure names its row, the call failed and
// what went wrong.
#include "lock/lock_tables.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "lock/lock_file.h"
#include "lock/lock_style.h"
#include "lock/removal.h"
#include "lock/take_over.h"
#include "platform/looks.h"
#include "platform/system.h"
#include "support/scripted_system.h"
#include "support/stderr_capture.h"
#include "util/failure.h"

namespace lock_tables {
namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;
using testing_support::StderrCapture;

// The errors that each call is made to fail with in turn.
constexpr int kFaults[] = {EIO, EMFILE, ENOMEM};

LockStyle style_of(ScriptedSystem& system) { return lock_style(system, "lord/"); }

// The scripted system behaves as Windows does: it matches names ignoring
// case, a deleted file open elsewhere keeps its name, and it has no flocks.
void as_windows(ScriptedSystem& system) {
  system.names_fold = system.deleted_names_linger = true;
  system.flocks = false;
}

std::string code_text(int code) {
  return code == 0 ? "0" : std::to_string(code) + " (" + std::strerror(code) + ")";
}

std::string fault_text(const char* style, Call call, int nth, int error) {
  return std::string(style) + testing_support::call_name(call) + " #" + std::to_string(nth) +
         " fails with " + std::strerror(error);
}

std::string names_text(const std::vector<std::string>& names) {
  if (names.empty()) return "nothing";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A row of the take-over's rules: a lock file kLock, unchanged since the
// waiter's look, is there, beside kData, when `scene` sets the rest.
struct TakeOverRow {
  const char* name;
  void (*scene)(ScriptedSystem&);
  int code;      // what the take-over answers
  bool removed;  // whether this take-over removed kLock
};

const TakeOverRow kTakeOverRows[] = {
    {.name = "nobody holds it: stale", .scene = [](ScriptedSystem&) {}, .code = 0, .removed = true},
    {.name = "a live holder's record lock",
     .scene = [](ScriptedSystem& s) { s.hold(kLock); },
     .code = EBUSY,
     .removed = false},
    {.name = "an flock of the lock file, as `flock FILE command` holds it",
     .scene = [](ScriptedSystem& s) { s.flock_as(s.open_as(1, kLock)); },
     .code = EBUSY,
     .removed = false},
    {.name = "another taker holds the directory's flock",
     .scene = [](ScriptedSystem& s) { s.flock_as(s.open_directory_as(2, "lord/")); },
     .code = EBUSY,
     .removed = false},
    {.name = "another taker holds the data file's take-over byte",
     .scene =
         [](ScriptedSystem& s) {
           s.open_as(2, kData);
           s.fail(Call::range_lock, 1, EBUSY);  // the byte, taken by that one
         },
     .code = EBUSY,
     .removed = false},
    {.name = "another user's lock file, with a live holder's record lock",
     .scene =
         [](ScriptedSystem& s) {
           s.read_only.insert(kLock);
           s.hold(kLock);
         },
     .code = EBUSY,
     .removed = false},
    {.name = "another user's lock file, with an flock on it",
     .scene =
         [](ScriptedSystem& s) {
           s.read_only.insert(kLock);
           s.flock_as(s.open_as(1, kLock));
         },
     .code = EBUSY,
     .removed = false},
    {.name = "another user's lock file that nobody holds",
     .scene = [](ScriptedSystem& s) { s.read_only.insert(kLock); },
     .code = 0,
     .removed = true},
    {.name = "another user's lock file in a sticky directory",
     .scene =
         [](ScriptedSystem& s) {
           s.read_only.insert(kLock);
           s.remove_errors[kLock] = EPERM;
         },
     .code = EPERM,
     .removed = false},
    {.name = "an SMB server refuses the open while a client has it open, nobody holds it",
     .scene = [](ScriptedSystem& s) { s.open_errors[kLock] = EBUSY; },
     .code = 0,
     .removed = true},
    {.name = "no record locks on this file system: the guards serialise",
     .scene = [](ScriptedSystem& s) { s.record_locks = false; },
     .code = 0,
     .removed = true},
    {.name = "no record locks and no guard at all",
     .scene =
         [](ScriptedSystem& s) {
           s.record_locks = false;
           s.flocks = false;
           s.files.erase(kData);
         },
     .code = ENOLCK,
     .removed = false},
    {.name = "deleted by a taker before, while this one opened it",
     .scene =
         [](ScriptedSystem& s) {
           s.at_call(Call::look_at, 1, [&s] { s.remove_as_another(kLock); });
         },
     .code = ESTALE,
     .removed = false},
    {.name =
         "deleted by a taker before, and a new lock file under the old one's inode number (sshfs)",
     .scene =
         [](ScriptedSystem& s) {
           s.at_call(Call::look_at, 1, [&s] {
             const platform::Identity old = s.files[kLock];
             s.remove_as_another(kLock);
             s.files[kLock] = old;
           });
         },
     .code = ESTALE,
     .removed = false},
    {.name = "the name moved onto another file between the checks",
     .scene =
         [](ScriptedSystem& s) {
           s.at_call(Call::look_kept, 1, [&s] {
             s.files["lord/aside"] = s.files[kLock];
             s.add(kLock);
           });
         },
     .code = ESTALE,
     .removed = false},
    // Deleted: the name stays while that process has it open.
    {.name = "Windows: a lock file that another process keeps open, locking nothing",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.open_as(1, kLock);
         },
     .code = EBUSY,
     .removed = true},
    {.name = "Windows: a lock file being deleted, kept by its holder",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.open_as(1, kLock);
           platform::Handle none = platform::kNoHandle;
           remove_if_same(s, kLock, s.files[kLock], true, &none);
         },
     .code = EBUSY,
     .removed = false},
    {.name = "Windows: deleted by a taker while this one opened it, kept by its holder",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.open_as(1, kLock);
           s.at_call(Call::look_at, 1, [&s] { s.remove_as_another(kLock); });
         },
     .code = EBUSY,
     .removed = false},
    // This take-over's own handle keeps the name: a holder gone cannot be
    // told from one that holds on, and the waiter looks again a poll later.
    {.name = "Windows: deleted by its holder on its way out while this one opened it",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.open_as(1, kLock);
           s.at_call(Call::look_at, 1, [&s] {
             s.remove_as_another(kLock);
             s.end(1);
           });
         },
     .code = EBUSY,
     .removed = false},
    {.name = "Windows: written and deleted by its holder on its way out while this one opened it",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.open_as(1, kLock);
           s.at_call(Call::look_at, 1, [&s] {
             s.files[kLock].size = 4;
             s.remove_as_another(kLock);
             s.end(1);
           });
         },
     .code = ESTALE,
     .removed = false},
    {.name = "Windows: nobody holds it", .scene = as_windows, .code = 0, .removed = true},
};

// A scene of the take-over's fault table: a lock file kLock beside kData,
// and what `scene` adds.
struct FaultScene {
  const char* name;
  void (*scene)(ScriptedSystem&);
};

const FaultScene kTakeOverScenes[] = {
    {.name = "a live holder", .scene = [](ScriptedSystem& s) { s.hold(kLock); }},
    {.name = "left behind", .scene = [](ScriptedSystem&) {}},
    {.name = "another user's, left behind",
     .scene = [](ScriptedSystem& s) { s.read_only.insert(kLock); }},
    {.name = "Windows, a live holder",
     .scene =
         [](ScriptedSystem& s) {
           as_windows(s);
           s.hold(kLock);
         }},
    {.name = "Windows, left behind", .scene = as_windows},
};

}  // namespace

TEST(TakeOver, EachRuleDecidesWhereItShould) {
  for (const TakeOverRow& row : kTakeOverRows) {
    SCOPED_TRACE(std::string("take-over rule \"") + row.name + "\"");
    ScriptedSystem system;
    system.add(kData, 708);
    system.add(kLock);
    row.scene(system);
    system.removed.clear();
    platform::Identity id;  // as the waiter's look saw it
    if (const int looked = platform::identify(system, kLock, &id); looked != 0) {
      ADD_FAILURE() << "the waiter's look answers " + code_text(looked);
      continue;
    }
    const int code = take_over(system, style_of(system), kLock, id, kData);
    EXPECT_TRUE(code == row.code) << "answers " + code_text(code) + ", not " + code_text(row.code);
    const std::vector<std::string> want =
        row.removed ? std::vector<std::string>{kLock} : std::vector<std::string>{};
    EXPECT_TRUE(system.removed == want)
        << "removes " + names_text(system.removed) + ", not " + names_text(want);
    EXPECT_EQ(system.open_handles(), 0) << "handles left open";
  }
}

// The take-over answers as it would without the fault, or with the fault's
// error (and the run then ends), never removes a lock file that a live
// holder keeps, and leaves no handle open.
TEST(TakeOver, EveryCallFailingInTurnRemovesNothingLiveAndLeavesNoHandle) {
  for (const FaultScene& scene : kTakeOverScenes) {
    const auto staged = [&scene] {
      auto system = std::make_unique<ScriptedSystem>();
      system->add(kData, 708);
      system->add(kLock);
      scene.scene(*system);
      return system;
    };
    const auto clean_system = staged();
    const platform::Identity id = clean_system->files[kLock];
    const int clean = take_over(*clean_system, style_of(*clean_system), kLock, id, kData);
    const bool live = clean == EBUSY;
    std::map<Call, int> nth;
    for (const Call call : clean_system->log) {
      ++nth[call];
      for (const int error : kFaults) {
        SCOPED_TRACE(std::string("take-over, ") + scene.name + ": " +
                     fault_text("", call, nth[call], error));
        const auto system = staged();
        system->fail(call, nth[call], error);
        const int code = take_over(*system, style_of(*system), kLock, id, kData);
        EXPECT_TRUE(code == clean || code == error)
            << "answers " + code_text(code) + ", neither " + code_text(clean) +
                   " as without the fault nor the fault's error";
        const bool gone = system->files.count(kLock) == 0;
        EXPECT_TRUE(gone == (code == 0))
            << (gone ? "the lock file is gone, yet it answers " + code_text(code)
                     : "answers 0, yet the lock file is still there");
        EXPECT_TRUE(!live || !gone) << "a live holder's lock file removed";
        EXPECT_EQ(system->open_handles(), 0) << "handles left open";
      }
    }
  }
}

// A take-over's fault ends the guard with the fault's error, or the guard
// goes on without it; a release's fault is told and the lock file's handle
// is closed all the same.
TEST(LockGuard, FaultsOfTheTakeOverAndTheReleaseEndRightAndLeaveNoHandle) {
  for (const bool windows : {false, true}) {
    const char* style = windows ? "Windows: " : "";
    const auto staged = [windows](ScriptedSystem& system) {
      if (windows) as_windows(system);
      system.add(kData, 708);
      system.add(kLock);
    };
    ScriptedSystem clean_system;
    staged(clean_system);
    try {
      LockPolicy locks;
      LockGuard guard(clean_system, kData, locks);
    } catch (const Failure& failure) {
      ADD_FAILURE() << "guard, " << style << "without a fault: ends with " << failure.what();
      continue;
    }
    // The calls of the take-over, the creation and the release, beside the
    // waits' looks.
    std::map<Call, int> nth;
    std::vector<std::pair<Call, int>> calls;
    for (const Call call : clean_system.log) {
      ++nth[call];
      if (call != Call::look_fresh && call != Call::list) calls.push_back({call, nth[call]});
    }
    EXPECT_FALSE(calls.empty()) << "guard, " << style
                                << "without a fault: makes no call beside the looks";
    for (const auto& [call, n] : calls) {
      for (const int error : kFaults) {
        SCOPED_TRACE("guard, " + fault_text(style, call, n, error));
        const std::string words = std::strerror(error);
        ScriptedSystem system;
        staged(system);
        system.fail(call, n, error);
        LockPolicy locks;
        StderrCapture capture;
        EXPECT_TRUE(capture.capturing()) << "standard error cannot be captured";
        try {
          LockGuard guard(system, kData, locks);
        } catch (const Failure& failure) {
          const std::string what = failure.what();
          EXPECT_TRUE(failure.exit_code() == kExitNotDone)
              << "ends with exit code " + std::to_string(failure.exit_code());
          EXPECT_TRUE(what.find(words) != std::string::npos)
              << "ends without the fault's words: " + what;
          EXPECT_TRUE(system.files.count(kLock) == 1)
              << "ends, and the lock file is not left as it was";
        }
        // Where the take-over got through the fault, it is told.
        std::string told = capture.end();
        const std::string note = "heroform: warning: lock file " + kLock +
                                 " was left behind by a run that is gone; taken over\n";
        if (told.starts_with(note)) told.erase(0, note.size());
        EXPECT_TRUE(told.empty() || told.find(words) != std::string::npos)
            << "tells something else than the fault: " + told;
        EXPECT_EQ(system.open_handles(), 0) << "handles left open";
        EXPECT_TRUE(system.files.size() <= 2) << std::to_string(system.files.size()) +
                                                     " files left, beside at most the data file "
                                                     "and its lock file";
      }
    }
  }
}

}  // namespace lock_tables
