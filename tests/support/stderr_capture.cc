/*
 * Sends descriptor 2 into a pipe while the object lives and reads back what came through. end()
 * first restores the saved descriptor, then drains the pipe; a later call, as from the destructor,
 * finds both members at -1 and returns an empty text.
 */
#include "support/stderr_capture.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>

namespace testing_support {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  saved_ = dup(2);
  int ends[2];
#ifdef _WIN32
  const int made = _pipe(ends, 1 << 16, _O_BINARY);
#else
  const int made = pipe(ends);
#endif
  if (made != 0) return;
  if (saved_ >= 0 && dup2(ends[1], 2) >= 0) {
    read_end_ = ends[0];
  } else {
    close(ends[0]);
  }
  // Left open, this writing end would keep the reads in end() waiting for ever.
  close(ends[1]);
}

std::string StderrCapture::end() {
  std::string told;
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, 2);  // closes the pipe's last writing end
    close(saved_);
    saved_ = -1;
  }
  if (read_end_ >= 0) {
    char buffer[512];
    for (auto n = read(read_end_, buffer, sizeof buffer); n > 0;
         n = read(read_end_, buffer, sizeof buffer)) {
      told.append(buffer, static_cast<std::size_t>(n));
    }
    close(read_end_);
    read_end_ = -1;
  }
  return told;
}

}  // namespace testing_support
