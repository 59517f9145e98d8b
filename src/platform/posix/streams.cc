#include "platform/streams.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int read_standard_input(std::span<char> buffer, std::size_t* got) {
  ssize_t n;
  do n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int write_standard_output(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace platform
