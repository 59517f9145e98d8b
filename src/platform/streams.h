// Standard input and output as byte streams, for a text file given as "-":
// no conversion of line ends on any system, so that the bytes are those a
// file would hold. Calls return 0 or an error code, as in platform/file.h.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

// Reads what is there, up to the buffer's size; 0 bytes means end of input.
int read_standard_input(std::span<char> buffer, std::size_t* got);
// Writes all of `data` to standard output.
int write_standard_output(std::string_view data);

}  // namespace platform
