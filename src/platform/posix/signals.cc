#include "platform/signals.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <utility>

#include "platform/posix/internal.h"

// A hold blocks the ending signals. A wait within it (for a record lock,
// while the lock file is this run's) must still end on them, but not by
// their default action, which would leave the lock file: so it does not
// unblock them but takes them from the queue with sigtimedwait, which also
// serves as its sleep. The signal taken is raised again at the hold's end,
// after the unwinding has given everything back, and ends the run as it
// would have done at once. No handler is ever installed, so the signal's
// effect, its exit status and core dump included, is the system's own.

namespace platform {
namespace {

int depth = 0;
sigset_t saved;
struct sigaction pipe_action;  // the broken pipe's action outside the holds
int taken = 0;                 // the signal that ended a wait, raised at the hold's end
bool to_the_end = false;       // the change is being made: a signal ends nothing
bool held_to_exit = false;     // the change's hold outlived its scopes: kept to the run's end

// The signals whose default action ends the process and that come from
// outside: of the classic ones all but the faults (SIGSEGV and the like,
// SIGABRT, SIGTRAP, SIGSYS), and the real-time ones.
const sigset_t& ending() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                          SIGPROF, SIGIO, SIGXCPU}) {
      sigaddset(&s, sig);
    }
#ifdef __linux__
    sigaddset(&s, SIGSTKFLT);
    sigaddset(&s, SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&s, sig);
#endif
    // Never ending a run: the failing write's error is reported instead.
    ::signal(SIGXFSZ, SIG_IGN);
    return s;
  }();
  return set;
}

bool ignored(int sig) {
  struct sigaction action;
  return ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

const sigset_t* mask_for_waiting() { return depth == 1 && !to_the_end ? &saved : nullptr; }

// Within a hold a write to a pipe whose reader has gone fails with EPIPE,
// which the work reports and unwinds from; outside, the broken pipe keeps
// the action the run was given, by default the end of the run, as the
// tools a report is piped to end: what is printed outside a hold is
// printed after everything is given back.
SignalHold::SignalHold() {
  if (depth++ > 0 || held_to_exit) return;
  sigprocmask(SIG_BLOCK, &ending(), &saved);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &pipe_action);
}

namespace {

// Takes the ending signals that came, so that unblocking them ends
// nothing: whether there were any.
bool swallow_ending() {
  bool came = std::exchange(taken, 0) != 0;
  const timespec now{0, 0};
  for (int sig; (sig = ::sigtimedwait(&ending(), nullptr, &now)) > 0;) {
    if (!ignored(sig)) came = true;
  }
  return came;
}

}  // namespace

// The last hold's end lets the held signals take effect; once the change
// is being made, it ends nothing, and the signals stay held to the run's
// end (end_of_run).
SignalHold::~SignalHold() {
  if (--depth > 0) return;
  if (to_the_end) {
    held_to_exit = true;
    return;
  }
  ::sigaction(SIGPIPE, &pipe_action, nullptr);
  // A signal that arrived meanwhile is delivered here, once the work is done.
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (taken != 0) {
    const int sig = taken;
    taken = 0;
    ::raise(sig);
  }
}

// The signals stay held: the process ends right after, with 0.
bool end_of_run() {
  if (depth > 0 || !to_the_end) return false;
  const bool came = swallow_ending();
  if (came) {
    std::fputs("heroform: interrupted after the change was made; the change is complete\n", stderr);
  }
  return came;
}

bool pause_unless_ending(int ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  if (depth == 0) {
    while (::nanosleep(&left, &left) != 0) {
    }
    return true;
  }
  for (;;) {
    const int sig = ::sigtimedwait(&ending(), nullptr, &left);
    if (sig < 0) return true;  // the time is up (or a stop and continue came)
    // A blocked signal stays queued even where it is ignored (a run under
    // nohup, say); such a one ends nothing.
    if (ignored(sig)) continue;
    taken = sig;
    return false;
  }
}

void hold_to_the_end() {
  if (depth > 0) to_the_end = true;
}

}  // namespace platform
