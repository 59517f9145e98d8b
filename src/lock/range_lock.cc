#include "lock/range_lock.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/system.h"
#include "util/failure.h"

// The wait is on the System the file was opened through: its clock, and its
// pause that an ending signal cuts short.
void lock_range(const platform::File& file, std::int64_t offset, std::int64_t length,
                platform::File::Lock kind, const std::string& what) {
  platform::System& system = file.system();
  // The clock is read once there is a wait: most locks are had at once.
  std::optional<std::int64_t> give_up;
  for (;;) {
    const int code = file.try_lock(offset, length, kind);
    if (code == 0) return;
    if (code != EBUSY) {
      warn("cannot lock " + what + ": " + platform::error_text(code) + "; going on without it");
      return;
    }
    const std::int64_t now = system.now_ms();
    if (!give_up) give_up = now + kRangeLockPatienceMs;
    if (now >= *give_up) {
      throw Failure(what, "locked by another program; gave up after " +
                              std::to_string(kRangeLockPatienceMs / 1000) + " s");
    }
    if (!system.pause_unless_ending(kRangeLockPollMs)) throw Failure(what, "interrupted");
  }
}
