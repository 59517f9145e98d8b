// Whether the user reads and types UTF-8: on POSIX, what the locale says
// (LC_ALL, LC_CTYPE, LANG, as setlocale reads them); on Windows, what the
// console's output code page says, where standard output is a console.
#pragma once

namespace platform {

// POSIX: the locale's character set is UTF-8. Windows: standard output is
// a console whose output code page is UTF-8 (65001); a pipe or a file
// tells nothing, and gives false.
bool user_text_in_utf8();

}  // namespace platform
