// The command line's words as the program reads them. A POSIX program is
// given bytes, which it takes as they are: a text (a name, a value) is
// CP437 unless --utf8 says it is UTF-8. A Windows program is given the
// characters typed, in UTF-16: its words are read from there and held in
// UTF-8, so a text is UTF-8 with or without --utf8, and its characters
// are stored as their CP437 bytes, as the POSIX build stores the same
// characters typed on a CP437 console (or typed in UTF-8 under --utf8).
#pragma once

#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
inline constexpr bool kTextArgumentsInUtf8 = true;
#else
inline constexpr bool kTextArgumentsInUtf8 = false;
#endif

// The words of the command line, the program's name first: POSIX's argv
// as it is; on Windows the wide command line's words, in UTF-8.
std::vector<std::string> command_line_words(int argc, char** argv);

}  // namespace platform
