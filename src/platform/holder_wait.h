// The waits for another program that holds what this run needs: a range
// lock of the record or the text file, or (on Windows) the file itself,
// opened without sharing what this run asks for (the game holding
// PLAYER.DAT deny-write, an editor the text file). Such a holder usually
// lets go in moments, so the attempt is made again until the run's
// deadline allows no more (see deadline.h), then the refusal is reported.
#pragma once

#include <cstdint>

#include "platform/deadline.h"
#include "platform/system.h"

namespace platform {

// How a wait ended: with an answer other than `busy` (in `code`), past
// the deadline, or by an ending signal.
enum class WaitEnd { answered, out_of_patience, interrupted };

// Calls `attempt` (one System call: 0 or an error code) again every
// kHolderPollMs while it answers `busy`, until `deadline`'s end of a wait
// begun at the first refusal on `system`'s clock, or until an ending
// signal comes. `code` is the last answer.
template <typename Attempt>
WaitEnd wait_while_held(System& system, int busy, Attempt attempt, int* code,
                        const Deadline& deadline) {
  *code = attempt();
  if (*code != busy) return WaitEnd::answered;
  const std::int64_t give_up = deadline.wait_end(system.now_ms());
  for (;;) {
    if (system.now_ms() >= give_up) return WaitEnd::out_of_patience;
    if (!system.pause(kHolderPollMs, Pause::unless_ending)) return WaitEnd::interrupted;
    *code = attempt();
    if (*code != busy) return WaitEnd::answered;
  }
}

// The open or rename `attempt`, waited for while another program holds the
// file without sharing (kSharedAway): 0, kHeldTooLong past the deadline,
// or the last answer.
template <typename Attempt>
int wait_out_sharing(System& system, Attempt attempt, const Deadline& deadline) {
  int code = 0;
  if (wait_while_held(system, kSharedAway, attempt, &code, deadline) == WaitEnd::out_of_patience) {
    return kHeldTooLong;
  }
  return code;
}

}  // namespace platform
