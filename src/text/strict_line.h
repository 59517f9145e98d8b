// What --strict refuses: a line of the text file that the import would not
// apply exactly as it is written.
#pragma once

#include <string>
#include <string_view>

// Why the import would not apply `line` (a line as the import reads it,
// without its line feed) exactly as written, in words for the sysop; empty
// when it would. Blank lines, and the lines Account and RealName that the
// export writes and the import passes over, are no fault.
std::string strict_fault(std::string_view line);
