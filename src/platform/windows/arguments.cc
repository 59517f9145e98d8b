#include "platform/arguments.h"

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide.h"

namespace platform {

// argv holds the words converted to the ANSI code page, which has no byte
// for most characters: the wide command line has them all. It is split as
// the C library splits it for argv (quotes, backslashes before a quote).
std::vector<std::string> command_line_words(int argc, char** argv) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8_of(words[i]));
  LocalFree(words);
  return out;
}

}  // namespace platform
