#include "platform/signals.h"

#include <signal.h>

#include "platform/posix/internal.h"

namespace platform {
namespace {

int depth = 0;
sigset_t saved;

}  // namespace

const sigset_t* mask_for_waiting() { return depth == 1 ? &saved : nullptr; }

SignalHold::SignalHold() : outermost_(depth++ == 0) {
  if (!outermost_) return;
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  sigprocmask(SIG_BLOCK, &ending, &saved);
}

SignalHold::~SignalHold() {
  --depth;
  // A signal that arrived meanwhile is delivered here, once the work is done.
  if (outermost_) sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace platform
