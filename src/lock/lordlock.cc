#include "lock/lordlock.h"

#include <cerrno>

#include "platform/file.h"
#include "util/failure.h"

std::string lock_name(const std::string& data_path) {
  std::string name = data_path;
  if (!name.empty()) name.back() = 'X';
  return name;
}

std::int16_t get_access_hard(platform::Disk& disk, const std::string& data_path, int* error) {
  const std::string lock = lock_name(data_path);
  bool watching = false;  // a lock file is there, and has been since watched_since
  platform::FileId watched;
  std::string watched_name;
  std::int64_t watched_since = 0;
  int code = 0;
  for (;;) {
    std::string name;
    platform::FileId id;
    if (disk.look(lock, &name, &id) == 0) {
      const std::int64_t now = disk.now_ms();
      if (!watching || watched != id || watched_name != name) {
        watching = true;
        watched = id;  // a new holder, or one that changed its file: a new wait
        watched_name = name;
        watched_since = now;
      }
      if (now - watched_since < kLockPatienceMs) {
        disk.wait_while_there(name, kLockPollMs);
        continue;
      }
      // Left behind: take it over, unless it changes under our hands.
      code = disk.remove_if_same(name, id);
      watching = false;
      if (code == ESTALE) continue;
      if (code != 0) break;
    }
    code = disk.create_exclusive(lock);
    if (code == 0) return 0;
    if (code != EEXIST) break;
    // Someone was quicker, or a name that is no lock (a directory) is in the way.
    if (disk.look(lock, &name, &id) == 0) continue;
    if (disk.occupied(lock) == 0) break;
  }
  if (error != nullptr) *error = code;
  return -1;
}

std::int16_t unlock_file(platform::Disk& disk, const std::string& data_path, int* error) {
  const int code = disk.remove(lock_name(data_path));
  if (code == 0) return 0;
  if (error != nullptr) *error = code;
  return -1;
}

namespace {
bool lock_files_required = false;
}  // namespace

void require_lock_files(bool required) { lock_files_required = required; }

LockGuard::LockGuard(platform::Disk& disk, std::string data_path)
    : disk_(disk), data_path_(std::move(data_path)) {
  int code = 0;
  taken_ = get_access_hard(disk_, data_path_, &code) == 0;
  // Where the directory itself is missing or cannot be named, the data
  // file's open says so.
  if (!taken_ && code != ENOENT && code != ENOTDIR && code != ENAMETOOLONG) {
    if (lock_files_required) {
      throw Failure(lock_name(data_path_),
                    "cannot create this lock file: " + platform::error_text(code));
    }
    warn("cannot create lock file " + lock_name(data_path_) + ": " + platform::error_text(code) +
         "; going on without it");
  }
}

LockGuard::~LockGuard() {
  if (!taken_) return;
  int code = 0;
  if (unlock_file(disk_, data_path_, &code) != 0) {
    warn("cannot remove lock file " + lock_name(data_path_) + ": " + platform::error_text(code));
  }
}
