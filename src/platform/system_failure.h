// A platform call that failed, as the Failure that ends the job: what was
// being done, and the system's words for its error code (or, for a file
// that another program held past the wait for it, words of its own).
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/holder_wait.h"
#include "util/failure.h"

inline Failure system_failure(std::string_view what, int code) {
  if (code == platform::kHeldTooLong) {
    const int ms = platform::holder_patience_ms();
    return Faults({std::string(what) + " is held by another program; " +
                   (ms == 0 ? std::string("not waited for (--timeout 0)")
                            : "gave up after " + std::to_string(ms / 1000) + " s")},
                  kExitHeld);
  }
  return Failure(what, platform::error_text(code));
}

// Throws system_failure(what, code) unless the platform call succeeded.
inline void check(std::string_view what, int code) {
  if (code != 0) throw system_failure(what, code);
}
