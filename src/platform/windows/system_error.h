// Windows error codes as this layer reports them: the ones that the rest of
// the program tests for, or that have a plain C library text, become their
// errno values; any other is kept as itself above kWindowsError, and
// error_text() asks the system for its words.
#pragma once

#include <windows.h>

namespace platform {

inline constexpr int kWindowsError = 1 << 20;

int from_windows(DWORD code);
// from_windows(GetLastError()).
int last_error();

}  // namespace platform
