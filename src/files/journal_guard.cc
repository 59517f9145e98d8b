#include "files/journal_guard.h"

#include <cerrno>
#include <utility>

#include "lock/removal.h"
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

OwnJournal::~OwnJournal() {
  if (handle_ != platform::kNoHandle) system_.close(handle_);
}

int OwnJournal::create(const platform::Permissions& permissions) {
  platform::Handle handle = platform::kNoHandle;
  if (const int code = system_.create_new(path_, &handle); code != 0) return code;
  // A journal whose identity cannot be had was made an instant ago by
  // this exclusive creation: removed by its name.
  if (const int code = system_.look_at(handle, &id_); code != 0) {
    system_.remove_file(path_);
    system_.close(handle);
    return code;
  }
  handle_ = handle;
  const int code = system_.take_permissions(handle_, permissions);
  if (code != 0) remove();
  return code;
}

int OwnJournal::write_and_sync(std::span<const char> bytes) {
  if (handle_ == platform::kNoHandle) return EBADF;
  int code = system_.write_all(handle_, bytes);
  if (code == 0) code = system_.sync(handle_);
  if (code == 0) code = system_.sync_directory_of(path_);
  return code;
}

// Where deleted names linger (Windows), the removal opens a handle with
// delete access of its own, checked to be the file made; the journal's
// handle is closed after it, which lets the name go.
int OwnJournal::remove() {
  if (handle_ == platform::kNoHandle) return ESTALE;
  const platform::Handle own = std::exchange(handle_, platform::kNoHandle);
  const bool lingers = system_.keeps_deleted_names();
  platform::Handle through = lingers ? platform::kNoHandle : own;
  int code = remove_if_same(system_, path_, id_, false, &through);
  // The removal closes the handle it was given where it needs it closed.
  if (lingers || through != platform::kNoHandle) system_.close(own);
  return code;
}
