#include "platform/streams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/windows/gone_reader.h"
#include "platform/windows/system_error.h"

namespace platform {

// The C library's console streams turn LF into CR LF and stop at Ctrl-Z
// in text mode; a text file's bytes go through in binary mode. (The
// console itself starts a new line at an LF.)
int read_standard_input(std::span<char> buffer, std::size_t* got) {
  _setmode(0, _O_BINARY);
  const int n = _read(0, buffer.data(), static_cast<unsigned>(buffer.size()));
  if (n < 0) return errno;
  *got = static_cast<std::size_t>(n);
  return 0;
}

// Through the system's own call, whose error tells a reader that has gone
// from any other: the pipe broken, being closed (what a pipe whose reader
// has closed it answers, which the C library's write calls "Invalid
// argument") or no longer connected (what wine answers for a POSIX pipe).
// The bytes go as they are, as the C library's binary mode writes them.
int write_standard_output(std::string_view data) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t left = data.size() - done;
    DWORD n = 0;
    if (!WriteFile(out, data.data() + done,
                   left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED) {
        end_unless_held_for_gone_reader();
        return EPIPE;
      }
      // No standard output at all (closed by the parent), as the C library says it.
      return code == ERROR_INVALID_HANDLE ? EBADF : from_windows(code);
    }
    done += n;
  }
  return 0;
}

void standard_error_as_bytes() {
  std::fflush(stderr);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
