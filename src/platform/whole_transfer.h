// A read or a write of a whole block at a position, made of as many of the
// system's calls as it takes: the one loop under File::read_at and
// File::write_at on every system.
#pragma once

#include <cstddef>

#include "platform/file.h"

namespace platform {

// Reads `size` bytes: `part(done, &n)` reads some of them from `done` on
// and sets `n` to how many (0: the file has ended), or returns an error.
// 0, the error, or kShortRead.
template <typename Part>
int read_whole(std::size_t size, Part part) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = 0;
    if (const int code = part(done, &n); code != 0) return code;
    if (n == 0) return kShortRead;
    done += n;
  }
  return 0;
}

// Writes `size` bytes: `part(done, &n)` writes some of them from `done` on,
// sets `n` to how many (also when it fails part way), and returns 0 or an
// error. `written`, if not null, is set to the bytes written from the start.
template <typename Part>
int write_whole(std::size_t size, Part part, std::size_t* written) {
  std::size_t done = 0;
  int code = 0;
  while (done < size && code == 0) {
    std::size_t n = 0;
    code = part(done, &n);
    done += n;
  }
  if (written != nullptr) *written = done;
  return code;
}

}  // namespace platform
