// A name that holds a double quote on Windows. Its C runtime's rule for
// the command line reads a backslash before a quote as a quote that is part
// of the word: "C:\My Games\LORD\" gives the word C:\My Games\LORD" (with
// the words after it, up to the next quote). No Windows name holds a quote,
// so such a word is that mistake, which the message names.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

// Why the directory or file name `word` cannot be one, where names hold no
// double quote (`names_hold_no_quote`: Windows) and it holds one; else empty.
std::string swallowed_quote(std::string_view word,
                            bool names_hold_no_quote = platform::kSeparator == '\\');
