// The parts of a path: the directory part and the last component, split
// after the last separator ('/'; on Windows also '\' and a drive's ':').
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr std::string_view kSeparators = "\\/:";
#else
inline constexpr std::string_view kSeparators = "/";
#endif

// Where the last component of `path` starts: after its last separator, or
// at 0 for a path without one.
inline std::size_t last_component_start(std::string_view path) {
  const std::size_t cut = path.find_last_of(kSeparators);
  return cut == std::string_view::npos ? 0 : cut + 1;
}

// The directory part of `path` with its separator, or empty for none.
inline std::string_view directory_part(std::string_view path) {
  return path.substr(0, last_component_start(path));
}

// The directory part of `path` with its separator, or "." for none: the
// directory to open or to watch.
inline std::string directory_of(std::string_view path) {
  const std::string_view dir = directory_part(path);
  return dir.empty() ? std::string(".") : std::string(dir);
}

inline std::string_view last_component(std::string_view path) {
  return path.substr(last_component_start(path));
}

}  // namespace platform
