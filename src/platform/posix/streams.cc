/*
 * Passes standard input and output to the shared descriptor transfers.
 */
#include "platform/streams.h"

#include <unistd.h>

#include "platform/posix/internal.h"

namespace platform {

// End of input also returns 0; only a zero *got tells it from data.
int read_standard_input(std::span<char> buffer, std::size_t* got) {
  return read_some_of(STDIN_FILENO, buffer, got);
}

int write_standard_output(std::string_view data) { return write_all_to(STDOUT_FILENO, data); }

// POSIX streams are bytes already.
void standard_error_as_bytes() {}

}  // namespace platform
