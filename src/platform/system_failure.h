// A platform call that failed, as the Failure that ends the job: what was
// being done, and the system's words for its error code.
#pragma once

#include <string_view>

#include "platform/file.h"
#include "util/failure.h"

inline Failure system_failure(std::string_view what, int code) {
  return Failure(what, platform::error_text(code));
}

// Throws system_failure(what, code) unless the platform call succeeded.
inline void check(std::string_view what, int code) {
  if (code != 0) throw system_failure(what, code);
}
