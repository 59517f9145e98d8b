// The thin layer between the tool and the operating system's files.
//
// Every call returns 0 on success or an error code (errno on POSIX, or one
// of the codes below) that error_text() turns into words; nothing here
// prints or throws. Short reads and writes and EINTR are dealt with here, so
// callers see only whole transfers or real errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// What ends a directory name in a path.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// Error codes of this layer's own, beside the system's.
inline constexpr int kNotRegular = -1;  // the name is a directory, FIFO, device, ...
inline constexpr int kShortRead = -2;   // the file ended before the block did
inline constexpr int kLockBusy = -3;    // another process holds a lock on the range

// A byte-range lock's length that reaches past any end the file may get.
inline constexpr std::int64_t kToAnyEnd = 0;

std::string error_text(int code);

// What the replacement of an existing file keeps of it: its permission bits
// and, where this run may give files away (as root), its owner and group.
struct Permissions {
  bool known = false;
  std::uint32_t mode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

// An open file, closed when it goes out of scope. close() reports the
// result of closing; the destructor only makes sure the descriptor is gone.
class File {
 public:
  enum class Access { read, read_write };
  // Shared: others may read the range, none may write it; exclusive: the
  // range is this run's alone.
  enum class Lock { shared, exclusive };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing regular file by the name as DOS matches it: the exact
  // name, or else the entry that equals it ignoring ASCII case (on a file
  // system that tells case apart); never blocks on a FIFO, never creates.
  int open_existing(const std::string& path, Access access);
  // Creates a new regular file that must not exist yet, for writing, with the
  // permissions a plain creation gives (0666 less the umask).
  int create_new(const std::string& path);

  // The name of the entry opened: the one found, which may differ from the
  // name asked for in letter case.
  const std::string& name() const { return name_; }
  // The length of the file when it was opened.
  std::int64_t size() const { return size_; }
  int read_at(std::span<std::uint8_t> block, std::int64_t offset) const;
  // `written`, if given, is set to the bytes written from the block's start,
  // also when the write fails part way.
  int write_at(std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written = nullptr) const;
  // One attempt, without waiting, at a lock of the range that other
  // processes' range locks (and, on Windows, their reads and writes) heed:
  // 0, kLockBusy, or an error when the file system cannot lock. Closing the
  // file gives the lock back.
  int try_lock(std::int64_t offset, std::int64_t length, Lock kind) const;
  // Makes sure, as far as the system can tell beforehand, that a write of
  // the range inside the file will complete: the file-size limit allows it
  // and the disk has its blocks (reserved, should the file be sparse there).
  int make_room(std::int64_t offset, std::int64_t length) const;
  // Gives the file an existing file's permissions, before it replaces it.
  int take_permissions(const Permissions& permissions) const;
  // Cuts the file to nothing; the next write goes to its start.
  int truncate() const;
  // Reads what is there, up to the buffer's size; 0 bytes means end of file.
  int read_some(std::span<char> buffer, std::size_t* got) const;
  int write_all(std::span<const char> data) const;
  int sync() const;
  int close();

 private:
  int open_exactly(const std::string& path, Access access);

  int fd_ = -1;
  std::int64_t size_ = 0;
  std::string name_;
};

// 0 when `path` names nothing or a regular file, which a rename may then
// replace (then `existing` holds the regular file's permissions); EISDIR
// for a directory, kNotRegular for anything else (a FIFO, a symbolic
// link), or another error.
int check_replaceable(const std::string& path, Permissions* existing);
int rename_file(const std::string& from, const std::string& to);
// Gets the directory entries of the directory that holds `path` (a rename
// into it, say) to the disk. Where the directory cannot be opened for that
// (no read permission) or the file system keeps no such state, 0.
int sync_directory_of(const std::string& path);
// Removes a file; never a directory.
int remove_file(const std::string& path);
// A name for a new file beside `path` that no other process of this program
// picks at the same time.
std::string temporary_name(const std::string& path, unsigned attempt);

}  // namespace platform
