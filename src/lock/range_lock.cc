#include "lock/range_lock.h"

#include <cerrno>
#include <cstdint>

#include "platform/holder_wait.h"
#include "util/failure.h"

// The wait is on the System the file was opened through: its clock, and its
// pause that an ending signal cuts short.
void lock_range(const platform::File& file, std::int64_t offset, std::int64_t length,
                platform::File::Lock kind, const std::string& what) {
  int code = 0;
  switch (platform::wait_while_held(
      file.system(), EBUSY, [&] { return file.try_lock(offset, length, kind); }, &code)) {
    case platform::WaitEnd::answered:
      break;
    case platform::WaitEnd::out_of_patience:
      throw Failure(what, "locked by another program; gave up after " +
                              std::to_string(platform::kHolderPatienceMs / 1000) + " s");
    case platform::WaitEnd::interrupted:
      throw Failure(what, "interrupted");
  }
  if (code != 0) {
    warn("cannot lock " + what + ": " + platform::error_text(code) + "; going on without it");
  }
}
