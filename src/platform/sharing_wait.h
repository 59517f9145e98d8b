// The wait for a file that another program has open without sharing what
// this run asks for (the game holding PLAYER.DAT deny-write, an editor the
// text file): such a holder usually lets go in moments, so the open or
// rename is tried again for as long as a record lock is waited for, then
// the refusal is reported.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace platform {

inline constexpr int kSharingPatienceMs = 10000;
inline constexpr int kSharingPollMs = 10;

// Calls `attempt` (one System call: 0 or an error code) again every
// kSharingPollMs while it answers kSharedAway, for up to kSharingPatienceMs
// on `system`'s clock from the first refusal, or until an ending signal
// comes: 0, or the last answer.
template <typename Attempt>
int wait_out_sharing(System& system, Attempt attempt) {
  int code = attempt();
  if (code != kSharedAway) return code;
  const std::int64_t give_up = system.now_ms() + kSharingPatienceMs;
  while (code == kSharedAway && system.now_ms() < give_up &&
         system.pause_unless_ending(kSharingPollMs)) {
    code = attempt();
  }
  return code;
}

}  // namespace platform
