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

std::string error_text(int code);

// An open file, closed when it goes out of scope. close() reports the
// result of closing; the destructor only makes sure the descriptor is gone.
class File {
 public:
  enum class Access { read, read_write };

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

  // The length of the file when it was opened.
  std::int64_t size() const { return size_; }
  int read_at(std::span<std::uint8_t> block, std::int64_t offset) const;
  int write_at(std::span<const std::uint8_t> block, std::int64_t offset) const;
  // Reads what is there, up to the buffer's size; 0 bytes means end of file.
  int read_some(std::span<char> buffer, std::size_t* got) const;
  int write_all(std::span<const char> data) const;
  int sync() const;
  int close();

 private:
  int open_exactly(const std::string& path, Access access);

  int fd_ = -1;
  std::int64_t size_ = 0;
};

// 0 when `path` names nothing or a regular file, which a rename may then
// replace; EISDIR for a directory, kNotRegular for anything else (a FIFO,
// a symbolic link), or another error.
int check_replaceable(const std::string& path);
int rename_file(const std::string& from, const std::string& to);
// Removes a file; never a directory.
int remove_file(const std::string& path);
// A name for a new file beside `path` that no other process of this program
// picks at the same time.
std::string temporary_name(const std::string& path, unsigned attempt);

}  // namespace platform
