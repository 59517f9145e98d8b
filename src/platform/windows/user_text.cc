/*
 * Reports whether standard output is a console set to UTF-8.
 */
#include "platform/user_text.h"

#include <windows.h>

namespace platform {

bool user_text_in_utf8() {
  DWORD mode = 0;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // GetConsoleMode fails on a file or pipe, so redirected output yields false.
  return out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode) != 0 &&
         GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
