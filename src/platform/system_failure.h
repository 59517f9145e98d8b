// A platform call that failed, as the Failure that ends the job: what was
// being done, and the system's words for its error code (or, for a file
// that another program held past the wait for it, words of its own).
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/holder_wait.h"
#include "util/failure.h"

// `deadline` is the one the wait kept.
inline Failure system_failure(std::string_view what, int code,
                              const platform::Deadline& deadline = platform::Deadline()) {
  if (code == platform::kHeldTooLong) {
    return Faults({std::string(what) + " is held by another program; " + deadline.gave_up()},
                  kExitHeld);
  }
  return Failure(what, platform::error_text(code));
}

// Throws system_failure(what, code) unless the platform call succeeded.
inline void check(std::string_view what, int code,
                  const platform::Deadline& deadline = platform::Deadline()) {
  if (code != 0) throw system_failure(what, code, deadline);
}
