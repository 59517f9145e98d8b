// A job that cannot be done ends in one Failure, thrown where the fault is
// found and reported once, by main, as "heroform: what: why".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

class Failure : public std::runtime_error {
 public:
  Failure(std::string_view what, std::string_view why)
      : std::runtime_error(std::string(what) + ": " + std::string(why)) {}
};

// A Failure whose reason is a platform error code.
Failure system_failure(std::string_view what, int code);

// Throws system_failure(what, code) unless the platform call succeeded.
inline void check(std::string_view what, int code) {
  if (code != 0) throw system_failure(what, code);
}

// Prints "heroform: message" on standard error for a fault that the run
// absorbs (such as a lock file that could not be made or removed).
void warn(std::string_view message);
