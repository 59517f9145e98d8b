#include "lock/range_lock.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/signals.h"
#include "util/failure.h"

void lock_range(const platform::File& file, std::int64_t offset, std::int64_t length,
                platform::File::Lock kind, const std::string& what) {
  // The clock is read once there is a wait: most locks are had at once.
  std::optional<std::chrono::steady_clock::time_point> give_up;
  for (;;) {
    const int code = file.try_lock(offset, length, kind);
    if (code == 0) return;
    if (code != EBUSY) {
      warn("cannot lock " + what + ": " + platform::error_text(code) + "; going on without it");
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!give_up) give_up = now + std::chrono::milliseconds(kRangeLockPatienceMs);
    if (now >= *give_up) {
      throw Failure(what, "locked by another program; gave up after " +
                              std::to_string(kRangeLockPatienceMs / 1000) + " s");
    }
    if (!platform::pause_unless_ending(kRangeLockPollMs)) throw Failure(what, "interrupted");
  }
}
