#include "files/journal_guard.h"

#include <cerrno>
#include <utility>

#include "platform/holder_wait.h"

int JournalGuard::take(platform::RangeLock kind, const platform::Deadline& deadline) {
  if (held_) return 0;
  int code = 0;
  const auto attempt = [this, kind] { return player_.try_range_lock(kJournalByte, 1, kind); };
  switch (platform::wait_while_held(player_.system(), EBUSY, attempt, &code, deadline)) {
    case platform::WaitEnd::answered:
      held_ = code == 0;
      return code;
    case platform::WaitEnd::out_of_patience:
      return platform::kHeldTooLong;
    case platform::WaitEnd::interrupted:
      return EINTR;
  }
  return code;
}

void JournalGuard::release() {
  if (std::exchange(held_, false)) (void)player_.release_range_lock(kJournalByte, 1);
}
