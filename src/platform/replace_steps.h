// The one step of replace_file() that is no call of a System: each
// system's file.cc gives it.
#pragma once

#include <string>

namespace platform {

// A name for a new file beside `path` that no other process of this program
// picks at the same time.
std::string temporary_name(const std::string& path, unsigned attempt);

}  // namespace platform
