// Names and texts between the program and the system's wide calls: the
// program holds them in UTF-8, Windows in UTF-16, so that every name a
// file system holds is found, whatever the ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// The UTF-16 form of `utf8` (a malformed sequence as U+FFFD).
inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

// The UTF-8 form of `utf16` (an unpaired surrogate as U+FFFD).
inline std::string utf8_of(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace platform
