// The lock wait's states without a system: tables of what each step saw
// and when, and the step that must follow; and tables of small worlds
// (lock files that come, change and go on a clock) run to the wait's end,
// where only how it ended, and when, is checked.
#include "lock/lock_wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using lock_wait::Bounds;
using lock_wait::End;
using lock_wait::Seen;
using lock_wait::State;
using lock_wait::Step;

// No file of this name is opened here. It is only handed to the wait and compared with what a look
// or a spelling answer gives back, so its exact case matters: "lord/PLAYER.DAX" is the same name
// in another case, and the table expects a file spelt so not to count as the lock.
const std::string kLock = "lord/player.daX";
// Milliseconds, in this order: how long a lock file must stay unchanged before a take-over is
// tried, then the limit on the whole wait. Rows that test a short timeout change only the second.
constexpr Bounds kUsual{3000, 60000};

// The device is fixed, so the tables tell lock files apart by inode and size alone: there(7) and
// there(8) are two files, there(7) and there(7, 3) are one file that changed.
platform::Identity file(std::uint64_t inode, std::int64_t size = 0) {
  platform::Identity id;
  id.device = 1;
  id.inode = inode;
  id.size = size;
  return id;
}

// A look that found a file. Size matters beyond showing a change: in the tables an empty file goes
// straight to waiting, while one with content leads to Step::ask_spelling first, to learn whether
// it is a lock at all. A name other than kLock stands for a look that found the file under another
// case.
Seen there(std::uint64_t inode, std::int64_t size = 0, const std::string& name = kLock) {
  Seen seen;
  seen.name = name;
  seen.id = file(inode, size);
  return seen;
}

// Only the code is set. The wait takes ENOENT from a look as a free name and goes on to create.
Seen absent() {
  Seen seen;
  seen.code = ENOENT;
  return seen;
}

// The result of a take-over or a creation: 0 for success, otherwise an errno value. The value
// picks the branch: after a take-over EBUSY means wait on, ESTALE look again, and EMFILE ends the
// wait.
Seen answer(int code) {
  Seen seen;
  seen.code = code;
  return seen;
}

// Answers both questions of this shape, Step::ask_if_data_file and Step::ask_if_in_the_way; the
// step that was pending decides which one is meant.
Seen yes_or_no(bool yes) {
  Seen seen;
  seen.yes = yes;
  return seen;
}

// The look for heroform's mark: a marked file, locked or not by its run.
Seen marked(bool locked) {
  // Here `yes` tells whether the marked file is locked. Unlocked leads to a take-over with no
  // patience at all, locked to waiting. A plain Seen{} given to Step::ask_mark is a file without
  // the mark, which must sit out the usual 3000 ms.
  Seen seen;
  seen.marked = true;
  seen.yes = locked;
  return seen;
}

// A creation whose file could not be locked as proof of life, removed again.
Seen unproven(int code) {
  // The `yes` sets this apart from a creation that was refused: answer(code) leads to
  // Step::look_after_refusal, while this leads to a pause and a fresh creation, or to the end once
  // the limit is reached.
  Seen seen;
  seen.code = code;
  seen.yes = true;
  return seen;
}

// The answer to Step::ask_spelling. A spelling equal to kLock lets a file with content count as a
// lock; another one sends the wait to try a creation instead.
Seen spelt(const std::string& spelling) {
  Seen seen;
  seen.spelling = spelling;
  return seen;
}

// What the step taken saw, at what time, and the step that must follow.
struct Turn {
  // Answers the step that was pending before this turn, so the first turn of a row answers
  // Step::first_look.
  Seen seen;
  // Milliseconds, taken after the step is done: a wait that begins at 0 and ends at 10 is written
  // with 10.
  std::int64_t now;
  Step next;
};

// The tables fill this by position, so a new field belongs at the end, with a default, or the
// existing rows shift their values. Rows that stop before Step::done leave the fields after
// `turns` at their defaults, and these are then not checked.
struct StepRow {
  const char* name;
  std::vector<Turn> turns;
  End end = End::none;  // where the last turn is Step::done
  // The errno value kept with the end, 0 when the lock was taken.
  int code = 0;
  std::string ended_on = kLock;  // the name the end is about
  // True where a successful take-over came before the creation, false where the name was free from
  // the start.
  bool took_over = false;
  Bounds bounds = kUsual;
};

const char* step_name(Step step) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a step is added.
  switch (step) {
    case Step::first_look:
      return "first_look";
    case Step::look:
      return "look";
    case Step::ask_if_data_file:
      return "ask_if_data_file";
    case Step::ask_spelling:
      return "ask_spelling";
    case Step::wait:
      return "wait";
    case Step::ask_mark:
      return "ask_mark";
    case Step::take_over:
      return "take_over";
    case Step::create:
      return "create";
    case Step::look_after_refusal:
      return "look_after_refusal";
    case Step::ask_if_in_the_way:
      return "ask_if_in_the_way";
    case Step::pause:
      return "pause";
    case Step::done:
      return "done";
  }
  // Reached only by a value that none of the cases above names.
  return "?";
}

TEST(LockWait, EachStepFollowsFromWhatTheLastOneSaw) {
  // Patience runs from the last change seen. In the row where the file changes at 2000, a look at
  // 4999 (2999 ms later) still waits, and the one at 5000 takes over. An unmarked file is asked
  // for its mark once per change, a marked and locked one at each look. A take-over answered EBUSY
  // does not restart patience: refused at 3000, it is tried again at 3010. Where patience and
  // limit are both 3000, the take-over is still tried before the wait gives up.
  const StepRow rows[] = {
      {"a free lock is created at once",
       {{absent(), 0, Step::create}, {answer(0), 0, Step::done}},
       End::taken},
      {"a lock file that is the data file is refused at once",
       {{there(7, 236), 0, Step::ask_if_data_file}, {yes_or_no(true), 0, Step::done}},
       End::data_file,
       EINVAL},
      {"a lock file is waited for, then taken over when unchanged for 3 s",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 10, Step::look},
        {there(7), 10, Step::wait},
        {Seen{}, 2999, Step::look},
        {there(7), 2999, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(0), 3001, Step::create},
        {answer(0), 3001, Step::done}},
       End::taken,
       0,
       kLock,
       true},
      {"a lock file that changes is patience anew",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 2000, Step::look},
        {there(7, 3), 2000, Step::ask_spelling},
        {spelt(kLock), 2000, Step::ask_mark},
        {Seen{}, 2000, Step::wait},
        {Seen{}, 4999, Step::look},
        {there(7, 3), 4999, Step::ask_spelling},
        {spelt(kLock), 4999, Step::wait},
        {Seen{}, 5000, Step::look},
        {there(7, 3), 5000, Step::ask_spelling},
        {spelt(kLock), 5000, Step::take_over}}},
      {"a live holder is waited for, and the take-over tried again",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(EBUSY), 3000, Step::wait},
        {Seen{}, 3010, Step::look},
        {there(7), 3010, Step::take_over}}},
      {"a lock file gone during the take-over is looked at again",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(ESTALE), 3000, Step::look},
        {absent(), 3000, Step::create}}},
      {"a take-over refused for want of descriptors ends the wait",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(EMFILE), 3000, Step::done}},
       End::left_behind,
       EMFILE},
      {"a holder quicker for the name is waited for as a new one",
       {{absent(), 0, Step::create},
        {answer(EEXIST), 0, Step::look_after_refusal},
        {there(8), 0, Step::look},
        {there(8), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait}}},
      {"a directory in the lock's place ends the wait",
       {{absent(), 0, Step::create},
        {answer(EEXIST), 0, Step::look_after_refusal},
        {absent(), 0, Step::ask_if_in_the_way},
        {yes_or_no(true), 0, Step::done}},
       End::refused,
       EEXIST},
      {"a refusal that nothing explains is asked again at once, then after pauses, for 3 s",
       {{absent(), 0, Step::create},
        {answer(EPERM), 0, Step::look_after_refusal},
        {absent(), 0, Step::look},
        {absent(), 0, Step::create},
        {answer(EPERM), 0, Step::look_after_refusal},
        {absent(), 10, Step::pause},
        {Seen{}, 20, Step::look},
        {absent(), 20, Step::create},
        {answer(EPERM), 3000, Step::look_after_refusal},
        {absent(), 3000, Step::done}},
       End::refused,
       EPERM},
      {"a refusal of another kind ends the wait at once",
       {{absent(), 0, Step::create},
        {answer(EACCES), 0, Step::look_after_refusal},
        {absent(), 0, Step::done}},
       End::refused,
       EACCES},
      {"a file that holds data in another case is no lock: never waited for",
       {{there(9, 5, "lord/PLAYER.DAX"), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt("lord/PLAYER.DAX"), 0, Step::create},
        {answer(EEXIST), 0, Step::look_after_refusal},
        {there(9, 5, "lord/PLAYER.DAX"), 0, Step::ask_if_in_the_way},
        {yes_or_no(true), 0, Step::done}},
       End::not_a_lock,
       EEXIST,
       "lord/PLAYER.DAX"},
      {"a lock file under its exact name that holds a pid is a lock",
       {{there(9, 6), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt(kLock), 0, Step::ask_mark},
        {Seen{}, 0, Step::wait}}},
      {"heroform's mark with nobody locking it: a dead run's lock, taken over at once",
       {{there(9, 20), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt(kLock), 0, Step::ask_mark},
        {marked(false), 0, Step::take_over},
        {answer(0), 1, Step::create},
        {answer(0), 1, Step::done}},
       End::taken,
       0,
       kLock,
       true},
      {"--timeout 0: a dead run's marked lock is taken over all the same",
       {{there(9, 20), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt(kLock), 0, Step::ask_mark},
        {marked(false), 0, Step::take_over},
        {answer(0), 0, Step::create},
        {answer(0), 0, Step::done}},
       End::taken,
       0,
       kLock,
       true,
       Bounds{3000, 0}},
      {"a marked lock that its run locks is waited for, and asked again at each look",
       {{there(9, 20), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt(kLock), 0, Step::ask_mark},
        {marked(true), 0, Step::wait},
        {Seen{}, 10, Step::look},
        {there(9, 20), 10, Step::ask_spelling},
        {spelt(kLock), 10, Step::ask_mark},
        {marked(false), 10, Step::take_over}}},
      {"a marked lock still locked at the limit is a live holder's",
       {{there(9, 20), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::ask_spelling},
        {spelt(kLock), 0, Step::ask_mark},
        {marked(true), 0, Step::done}},
       End::live_holder,
       EBUSY,
       kLock,
       false,
       Bounds{3000, 0}},
      {"--timeout 3: a lock file left behind is taken over at 3 s",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(0), 3000, Step::create},
        {answer(0), 3000, Step::done}},
       End::taken,
       0,
       kLock,
       true,
       Bounds{3000, 3000}},
      {"--timeout 3: a live holder at 3 s is given up on",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 3000, Step::look},
        {there(7), 3000, Step::take_over},
        {answer(EBUSY), 3000, Step::wait},
        {Seen{}, 3010, Step::look},
        {there(7), 3010, Step::done}},
       End::live_holder,
       EBUSY,
       kLock,
       false,
       Bounds{3000, 3000}},
      {"a lock file never changed is in use at the limit, not changing",
       {{there(7), 0, Step::ask_if_data_file},
        {yes_or_no(false), 0, Step::wait},
        {Seen{}, 2000, Step::look},
        {there(7), 2000, Step::done}},
       End::in_use,
       EBUSY,
       kLock,
       false,
       Bounds{3000, 2000}},
      {"a lock file made but not locked as proof of life is made anew after a pause",
       {{absent(), 0, Step::create},
        {unproven(EBUSY), 10, Step::pause},
        {Seen{}, 20, Step::look},
        {absent(), 20, Step::create},
        {answer(0), 20, Step::done}},
       End::taken},
      {"lock files never locked as proof of life till the limit: given up",
       {{absent(), 0, Step::create},
        {unproven(EBUSY), 10, Step::pause},
        {Seen{}, 20, Step::look},
        {absent(), 20, Step::create},
        {unproven(EBUSY), 30, Step::done}},
       End::unproven,
       EBUSY,
       kLock,
       false,
       Bounds{3000, 30}},
      {"--timeout 0: a lock file there is not waited for",
       {{there(7), 0, Step::ask_if_data_file}, {yes_or_no(false), 0, Step::done}},
       End::in_use,
       EBUSY,
       kLock,
       false,
       Bounds{3000, 0}},
      {"--timeout 0: a free lock is taken",
       {{absent(), 0, Step::create}, {answer(0), 0, Step::done}},
       End::taken,
       0,
       kLock,
       false,
       Bounds{3000, 0}},
  };
  for (const StepRow& row : rows) {
    SCOPED_TRACE(row.name);
    State state = lock_wait::start(kLock);
    // The first look is asked for by start() itself, before anything was seen. An ASSERT that
    // fails leaves the whole test, so later rows do not run.
    ASSERT_EQ(state.next, Step::first_look);
    for (std::size_t i = 0; i < row.turns.size(); ++i) {
      const Turn& turn = row.turns[i];
      // Kept before `state` is overwritten, so a failure can name the step whose answer led
      // astray.
      const Step took = state.next;
      // The returned state is the only memory between turns; each call must get the one before it,
      // in order, with a clock that does not go back.
      state = lock_wait::advance(state, turn.seen, turn.now, row.bounds);
      // Names are compared so that a failure prints words. One side must be a std::string, or two
      // char pointers would be compared by address.
      ASSERT_EQ(step_name(state.next), std::string(step_name(turn.next)))
          << "turn " << i << ", after " << step_name(took);
    }
    // A row may stop in mid-wait, to check a path and not an end.
    if (state.next != Step::done) continue;
    EXPECT_EQ(static_cast<int>(state.end), static_cast<int>(row.end));
    EXPECT_EQ(state.code, row.code);
    // Differs from kLock where another file stood in the way, as "lord/PLAYER.DAX" does.
    EXPECT_EQ(state.name, row.ended_on);
    EXPECT_EQ(state.took_over, row.took_over);
  }
}

// A world of lock files on a clock that moves by 10 ms at each wait and
// pause: what each step sees at the time.
using World = std::function<Seen(Step step, std::int64_t now)>;

struct WorldRow {
  const char* name;
  // Must answer every step the wait can reach, since it is called for waits and pauses too.
  World world;
  End end;
  // In milliseconds, both inclusive. They lie 10 apart, one tick of the clock.
  std::int64_t earliest, latest;  // when the wait ends
  Bounds bounds = kUsual;
};

// Lock files whose holders hand over to one another, each for `each` ms,
// one after another from 0, none of them ever proving to be alive or
// leaving one unchanged for long: the answer of a look at `now`.
Seen handed_over(std::int64_t now, std::int64_t each) {
  // Whole division numbers the holders: with 20000 each, 19999 gives inode 100 and 20000 gives
  // 101.
  const auto holder = static_cast<std::uint64_t>(now / each);
  // At 20700 the rest is 700, so the size is 1; at 21000 it is 0 again. No state lasts longer than
  // 500 ms, far below the 3000 ms of patience, so a take-over never falls due.
  return there(100 + holder, now % 1000 < 500 ? 0 : 1);  // and each changes it twice a second
}

TEST(LockWait, TheLimitCountsFromTheFirstLookAcrossEveryHolder) {
  const WorldRow rows[] = {
      {"holders handing over every 20 s, each changing its file",
       [](Step step, std::int64_t now) {
         if (step == Step::ask_if_data_file) return yes_or_no(false);
         if (step == Step::ask_spelling) return spelt(kLock);
         if (step == Step::create) return answer(EEXIST);
         // The looks and the question about the mark end up here; `marked` is left unset, so no
         // holder passes for a dead run.
         return handed_over(now, 20000);
       },
       End::keeps_changing, 60000, 60010},
      {"holders that prove to be alive, one after another with a gap between",
       [](Step step, std::int64_t now) {
         if (step == Step::ask_if_data_file) return yes_or_no(false);
         if (step == Step::take_over) return answer(EBUSY);
         // Each holder holds 25 s, then the name is free for 50 ms, and a
         // new holder is quicker than the waiter's creation.
         if (now % 25000 < 50 && now > 0 && step != Step::create) return absent();
         if (step == Step::create) return answer(EEXIST);
         // Inodes 200, 201 and 202 in turn. The last holds from 50050, long enough for take-overs
         // to be tried and answered EBUSY before 60000, which makes the end a live holder's.
         return there(200 + static_cast<std::uint64_t>(now / 25000));
       },
       End::live_holder, 60000, 60010},
      {"one holder that lets go at 59 s: the lock is taken",
       [](Step step, std::int64_t now) {
         if (step == Step::ask_if_data_file) return yes_or_no(false);
         if (step == Step::take_over) return answer(EBUSY);
         if (step == Step::create) return answer(0);
         // Take-overs are refused from 3000 on, until the look at 59000 finds the name free and
         // the creation succeeds within the limit.
         return now < 59000 ? there(7) : absent();
       },
       End::taken, 59000, 59010},
      {"--timeout 2: a lock file left behind is not taken over in time",
       [](Step step, std::int64_t) {
         if (step == Step::ask_if_data_file) return yes_or_no(false);
         // The limit of 2000 comes before the 3000 of patience, so no take-over is asked for and
         // none is answered specially.
         return there(7);
       },
       End::in_use, 2000, 2010, Bounds{3000, 2000}},
      {"--timeout 5: a lock file left behind is taken over after 3 s",
       [](Step step, std::int64_t) {
         if (step == Step::ask_if_data_file) return yes_or_no(false);
         // Neither step moves the clock, so a take-over due at 3000 also ends the wait at 3000.
         if (step == Step::take_over || step == Step::create) return answer(0);
         return there(7);
       },
       End::taken, 3000, 3010, Bounds{3000, 5000}},
  };
  for (const WorldRow& row : rows) {
    SCOPED_TRACE(row.name);
    State state = lock_wait::start(kLock);
    std::int64_t now = 0;
    // The cap stops a wait that circles without a wait or pause, where the clock would stand
    // still. A full 60000 ms needs only 6000 ticks, so a sound run stays far below it.
    for (int steps = 0; state.next != Step::done && steps < 1000000; ++steps) {
      const Step step = state.next;
      const Seen seen = row.world(step, now);
      // The world answers at the time before the tick and advance() hears the time after it, as in
      // the turns of the first table.
      if (step == Step::wait || step == Step::pause) now += 10;
      state = lock_wait::advance(state, seen, now, row.bounds);
    }
    // Fails when the cap ended the loop, before an unfinished state is judged by its end.
    ASSERT_EQ(state.next, Step::done);
    EXPECT_EQ(static_cast<int>(state.end), static_cast<int>(row.end));
    EXPECT_GE(now, row.earliest);
    EXPECT_LE(now, row.latest);
  }
}

}  // namespace
