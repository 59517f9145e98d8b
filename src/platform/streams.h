// Standard input and output as byte streams: no conversion of line ends on
// any system, so that a text file given as "-" has the bytes a file would
// hold, and every line the program prints ends in LF, as on POSIX. Every
// write to standard output goes through write_standard_output. Calls
// return 0 or an error code, as in platform/file.h.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

// Reads what is there, up to the buffer's size; 0 bytes means end of input.
int read_standard_input(std::span<char> buffer, std::size_t* got);
// Writes all of `data` to standard output.
int write_standard_output(std::string_view data);
// Standard error as bytes too, for the C library's writes of the messages
// (Windows: binary mode, where text mode would end each line in CR LF).
void standard_error_as_bytes();

}  // namespace platform
