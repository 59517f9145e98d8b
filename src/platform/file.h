// The thin layer between the tool and the operating system's files.
//
// Every call returns 0 on success or an error code (errno on POSIX, or one
// of System's own codes) that error_text() turns into words; nothing here
// prints or throws. The System's calls deal with short reads and writes and
// EINTR, so callers see only whole transfers or real errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/system.h"

namespace platform {

// What ends a directory name in a path.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

std::string error_text(int code);

// An open file of a System's, closed when it goes out of scope: every read,
// write, lock and sync is a call of the System it was opened through.
// close() reports the result of closing; the destructor only makes sure
// the handle is gone.
class File {
 public:
  enum class Access { read, read_write };
  // Shared: others may read the range, none may write it; exclusive: the
  // range is this run's alone.
  using Lock = RangeLock;

  explicit File(System& system) : system_(system) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing regular file by the name as DOS matches it: the exact
  // name, or else the entry that equals it ignoring ASCII case (on a file
  // system that tells case apart); never blocks on a FIFO, never creates.
  // `spelling`, if not empty, is the name a reading of the directory just
  // found for `path` (see spelling_in), tried first in place of another
  // reading. Where the system matches names itself (Windows) it is not
  // needed, and name() is the entry's own spelling (System::spell_entry).
  // A file that another program has open without sharing this access
  // (Windows) is tried again within `deadline` (see holder_wait.h), then
  // kHeldTooLong.
  int open_existing(const std::string& path, Access access, const std::string& spelling = {},
                    const Deadline& deadline = Deadline());
  // Creates a new regular file that must not exist yet, for writing, with the
  // permissions a plain creation gives (0666 less the umask).
  int create_new(const std::string& path);
  // Opens the regular file `path` for writing over its content, never
  // through a symbolic link, and checks it by check_in_place().
  int open_in_place(const std::string& path, const Identity& looked);
  // 0 when the open file is still the regular file `looked` shows, with
  // that one name only; else kNotRegular, kChanged or kLinked. size() is
  // then the file's length as it is now.
  int check_in_place(const Identity& looked);

  // The System the file was opened through, which its lock's wait waits on.
  System& system() const { return system_; }
  // The name of the entry opened: the one found, which may differ from the
  // name asked for in letter case.
  const std::string& name() const { return name_; }
  // The length of the file when it was opened.
  std::int64_t size() const { return size_; }
  // Whether it was opened for writing.
  bool writable() const { return writable_; }
  // What the open file is now: its identity, size included.
  int look_at(Identity* found) const { return system_.look_at(handle_, found); }
  // Makes size() the file's length as it is now.
  int refresh_size();
  int read_at(std::span<std::uint8_t> block, std::int64_t offset) const {
    return system_.read_at(handle_, block, offset);
  }
  // `written`, if given, is set to the bytes written from the block's start,
  // also when the write fails part way.
  int write_at(std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written = nullptr) const {
    return system_.write_at(handle_, block, offset, written);
  }
  // One attempt, without waiting, at a lock of the range (see
  // System::try_range_lock): 0, EBUSY while another holds a lock that
  // meets it, or an error when the file system cannot lock. Closing the
  // file gives the lock back.
  int try_range_lock(std::int64_t offset, std::int64_t length, Lock kind) const {
    return system_.try_range_lock(handle_, offset, length, kind);
  }
  // Gives back the file's range locks of the range (see
  // System::release_range_lock).
  int release_range_lock(std::int64_t offset, std::int64_t length) const {
    return system_.release_range_lock(handle_, offset, length);
  }

  // Who holds the first byte of the range that a lock of `kind` would meet
  // (see System::range_lock_holder).
  int range_lock_holder(std::int64_t offset, std::int64_t length, Lock kind,
                        RangeHolder* holder) const {
    return system_.range_lock_holder(handle_, offset, length, kind, holder);
  }
  // Makes sure, as far as the system can tell beforehand, that a write of
  // the range inside the file will complete: the file-size limit allows it
  // and the disk has its blocks (reserved, should the file be sparse there).
  int reserve(std::int64_t offset, std::int64_t length) const {
    return system_.reserve(handle_, offset, length);
  }
  // Gives the file an existing file's permissions, before it replaces it.
  int take_permissions(const Permissions& permissions) const {
    return system_.take_permissions(handle_, permissions);
  }
  // Cuts the file to `length` bytes, or lengthens it with zero bytes.
  int truncate(std::int64_t length) const { return system_.truncate(handle_, length); }
  // Reads what is there, up to the buffer's size; 0 bytes means end of file.
  int read_some(std::span<char> buffer, std::size_t* got) const {
    return system_.read_some(handle_, buffer, got);
  }
  // Writes all of `data` from the file's position.
  int write_all(std::span<const char> data) const { return system_.write_all(handle_, data); }
  // Copies `length` bytes of `source` from `offset` on to this file from
  // its position (see System::copy_range).
  int copy_from(const File& source, std::int64_t offset, std::int64_t length) const {
    return system_.copy_range(source.handle_, offset, length, handle_);
  }
  int sync() const { return system_.sync(handle_); }
  int close();

 private:
  int open_exactly(const std::string& path, Access access, const Deadline& deadline);

  System& system_;
  Handle handle_ = kNoHandle;
  std::int64_t size_ = 0;
  bool writable_ = false;
  std::string name_;
};

// Why replace_file() failed, beside its error code: how far it got.
enum class Unfinished {
  nothing_written,        // the old file (if any) is as it was
  rewritten_incomplete,   // the old file is being written in place, part way
  rewritten_unconfirmed,  // written in place, but not confirmed on the disk
  written_unconfirmed,    // renamed into place, but not confirmed on the disk
};

// Replaces the file `path` of `system` with `bytes`, or creates it: the
// file as DOS finds it (name_as_found), whose name goes to `replaced`, if
// given, also when the replacement fails. The
// bytes go to a new file beside it, synced and renamed over it, so that a
// reader sees the old file or the whole new one and a failure leaves the
// old one as it was.
// The new file keeps an old one's permissions (and, for root, its owner and
// group), and the rename is synced too. Where no file can be made beside it
// (a directory this user may not write) but the old file may be written, it
// is written in place, after `lock_in_place` has locked it (that may throw):
// only when it is still the regular file that was looked at, with no other
// name (kChanged, kLinked); with its space reserved and the file-size limit
// checked first; the new bytes over the old ones, then the file cut to
// their length, and a failure of either puts the old bytes back. A name that
// is there as anything but a regular file (a directory, a FIFO, a symbolic
// link) is refused and left alone. A rename that another program's open
// refuses (kSharedAway, Windows) is tried again within `deadline` (see
// holder_wait.h), then kHeldTooLong. Ending signals are
// held back throughout. 0, or an error code and `unfinished` set.
int replace_file(System& system, const std::string& path, std::string_view bytes,
                 const std::function<void(const File&)>& lock_in_place, Unfinished* unfinished,
                 std::string* replaced = nullptr, const Deadline& deadline = Deadline());

// The same replacement by rename, the new file's bytes put there by
// `write` (0 or an error code), never written in place: where no file can
// be made beside the old one, the creation's error.
int replace_file_by_rename(System& system, const std::string& path,
                           const std::function<int(const File&)>& write, Unfinished* unfinished,
                           std::string* replaced = nullptr, const Deadline& deadline = Deadline());

}  // namespace platform
