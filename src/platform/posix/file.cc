/*
 * Turns error codes into text, moves bytes through descriptors and builds temporary file names;
 * the two transfers hand a failure back as its errno value.
 */
#include "platform/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/own_errors.h"
#include "platform/posix/internal.h"
#include "platform/replace_steps.h"

namespace platform {

std::string error_text(int code) {
  if (const char* own = own_error_text(code)) return own;
  return std::strerror(code);
}

int read_some_of(int fd, std::span<char> buffer, std::size_t* got) {
  ssize_t n;
  do n = ::read(fd, buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int write_all_to(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A short write only advances `done`: after 3 of 10 bytes, the next call offers the remaining
    // 7.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::string temporary_name(const std::string& path, unsigned attempt) {
  std::string name = path + ".tmp" + std::to_string(::getpid());
  // In process 812, path "f" gives "f.tmp812" for attempt 0 and "f.tmp812.2" for attempt 2.
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}

}  // namespace platform
