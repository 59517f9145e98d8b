#include "platform/streams.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

namespace platform {

// The C library's console streams turn LF into CR LF and stop at Ctrl-Z
// in text mode; a text file's bytes, and the program's lines, go through
// in binary mode. (The console itself starts a new line at an LF.)
int read_standard_input(std::span<char> buffer, std::size_t* got) {
  _setmode(0, _O_BINARY);
  const int n = _read(0, buffer.data(), static_cast<unsigned>(buffer.size()));
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

int write_standard_output(std::string_view data) {
  _setmode(1, _O_BINARY);
  std::size_t done = 0;
  while (done < data.size()) {
    const int n = _write(1, data.data() + done, static_cast<unsigned>(data.size() - done));
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void standard_error_as_bytes() {
  std::fflush(stderr);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
