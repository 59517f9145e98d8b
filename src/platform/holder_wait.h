// The waits for another program that holds what this run needs: a range
// lock of the record or the text file, or (on Windows) the file itself,
// opened without sharing what this run asks for (the game holding
// PLAYER.DAT deny-write, an editor the text file). Such a holder usually
// lets go in moments, so the attempt is made again for up to 10 s (or
// what --timeout asks for), then the refusal is reported.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/system.h"

namespace platform {

inline constexpr int kHolderPatienceMs = 10000;
inline constexpr int kHolderPollMs = 10;

namespace detail {
inline int& holder_patience() {
  static int ms = kHolderPatienceMs;
  return ms;
}
}  // namespace detail

// How long a wait for another program lasts at most: kHolderPatienceMs,
// unless a HolderPatience says otherwise.
inline int holder_patience_ms() { return detail::holder_patience(); }

// Another patience for the waits of one scope: a run's --timeout.
class HolderPatience {
 public:
  explicit HolderPatience(int ms) : before_(std::exchange(detail::holder_patience(), ms)) {}
  HolderPatience(const HolderPatience&) = delete;
  HolderPatience& operator=(const HolderPatience&) = delete;
  ~HolderPatience() { detail::holder_patience() = before_; }

 private:
  int before_;
};

// How a wait ended: with an answer other than `busy` (in `code`), past
// the patience, or by an ending signal.
enum class WaitEnd { answered, out_of_patience, interrupted };

// Calls `attempt` (one System call: 0 or an error code) again every
// kHolderPollMs while it answers `busy`, for up to holder_patience_ms() on
// `system`'s clock from the first refusal, or until an ending signal
// comes. `code` is the last answer.
template <typename Attempt>
WaitEnd wait_while_held(System& system, int busy, Attempt attempt, int* code) {
  *code = attempt();
  if (*code != busy) return WaitEnd::answered;
  const std::int64_t give_up = system.now_ms() + holder_patience_ms();
  for (;;) {
    if (system.now_ms() >= give_up) return WaitEnd::out_of_patience;
    if (!system.pause(kHolderPollMs, Pause::unless_ending)) return WaitEnd::interrupted;
    *code = attempt();
    if (*code != busy) return WaitEnd::answered;
  }
}

// The open or rename `attempt`, waited for while another program holds the
// file without sharing (kSharedAway): 0, kHeldTooLong past the patience, or
// the last answer.
template <typename Attempt>
int wait_out_sharing(System& system, Attempt attempt) {
  int code = 0;
  if (wait_while_held(system, kSharedAway, attempt, &code) == WaitEnd::out_of_patience) {
    return kHeldTooLong;
  }
  return code;
}

}  // namespace platform
