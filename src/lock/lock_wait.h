// The wait for a lock file as named states: one function from the state,
// what the last step saw and the time to the next step, with no system
// behind it. take_lock (lock_file.cc, where the protocol is told) carries
// each step out on a System and hands back what it saw. The protocol's
// states are these steps and ends: Free, the creation; Waiting, the looks
// and waits while `watching`; Take-over, its step; Bounded, the ends
// live_holder, keeps_changing and in_use; Held, the end `taken`.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace lock_wait {

// How long a lock file may stay unchanged before it is taken to be left
// behind and taken over, and how long lock files are waited for at most,
// from the first look to the lock's being taken, across every holder.
struct Bounds {
  std::int64_t patience_ms;
  std::int64_t limit_ms;
};

// What the wait does next: each step is one call of the protocol's.
enum class Step {
  first_look,          // look at the lock's name, reading the directory where needed
  look,                // look at the lock's name again
  ask_if_data_file,    // whether the file seen (`subject`) is the data file itself
  ask_spelling,        // the directory's spelling of the name seen
  wait,                // wait a moment while the lock file seen is there
  ask_mark,            // whether the lock file seen bears heroform's mark, and is locked
  take_over,           // take over the lock file seen: unchanged for the patience, or a dead run's
  create,              // create the lock file exclusively, locked as proof of life
  look_after_refusal,  // look at the lock's name after its creation was refused
  ask_if_in_the_way,   // whether the entry that refused the creation is in the way
  pause,               // a moment's pause before the creation is asked for again
  done,                // the lock is this run's, or the wait is over: see `end`
};

// How the wait ended.
enum class End {
  none,            // not yet
  taken,           // the lock file is this run's
  live_holder,     // a running process held it past the limit
  keeps_changing,  // lock files kept changing past the limit, no holder proving to be alive
  in_use,          // lock files were there past a limit too short to tell which
  data_file,       // the lock file is the data file itself (a link to it)
  not_a_lock,      // a file that holds data takes the name in another case
  left_behind,     // a lock file left behind could not be taken over (`code`)
  refused,         // the creation was refused (`code`)
  unproven,        // lock files made were never locked as proof of life till the limit (`code`)
};

// What the last step saw: a look's answer (`code` 0 with the entry's name
// and the file's identity), a take-over's or a creation's code, an
// answer yes or no, or a spelling. A creation whose file could not be
// locked as proof of life (another process held it past a few tries), and
// was removed again, is `yes` with the lock's error as `code`. The look
// for the mark answers `marked` where the file bears the mark of a run of
// this machine that is gone, and `yes` where another process holds a
// record lock of it.
struct Seen {
  int code = 0;
  std::string name;
  platform::Identity id;
  bool yes = false;
  bool marked = false;
  std::string spelling;
};

struct State {
  // The protocol's state: `watching` a lock file, that file's name and
  // identity, since when it has stayed as it is, and whether its holder
  // proved to be alive.
  std::string lock;  // the lock's name
  bool watching = false;
  std::string watched_name;
  platform::Identity watched;
  std::int64_t unchanged_since = 0;
  bool proven_live = false;
  bool unmarked = false;   // the file watched, as it is, bears no mark of a dead run's
  bool dead_mark = false;  // it bears one and nobody locks it: taken over at once
  bool changed = false;    // some lock file watched changed, or another took its place
  // A file whose name equals the lock's only ignoring case and that holds
  // data: someone's file, never waited for, taken over or deleted.
  bool foreign_seen = false;
  platform::Identity foreign;
  std::string foreign_name;
  std::int64_t started = -1;        // the first look, from which the limit counts
  std::int64_t refused_since = -1;  // since when creations are refused with no lock file seen
  bool took_over = false;           // a lock file left behind was taken over
  // The step to take next, and for the steps that ask about a look (the
  // data file, the spelling), the look asked about and whether it came
  // after a refusal.
  Step next = Step::first_look;
  Seen looked;
  bool after_refusal = false;
  int refusal = 0;  // the creation's refusal being looked into
  // The name and file that the next step acts on (wait, take_over, the asks).
  std::string subject;
  platform::Identity subject_id;
  End end = End::none;
  int code = 0;      // the error code that `end` reports, where it has one
  std::string name;  // the name of the file `end` is about
};

// The state of a wait for the lock `lock` that has not looked yet: its
// next step is the first look.
State start(const std::string& lock);

// The state once `state.next` was taken and saw `seen`, at `now`: its
// `next` is the step after it.
State advance(State state, const Seen& seen, std::int64_t now, const Bounds& bounds);

}  // namespace lock_wait
