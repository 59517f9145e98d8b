// A job that cannot be done ends in one Failure, thrown where the fault is
// found and reported once, by main, as "heroform: what: why".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class Failure : public std::runtime_error {
 public:
  Failure(std::string_view what, std::string_view why)
      : std::runtime_error(std::string(what) + ": " + std::string(why)) {}
};

// Several faults found in one pass (each line of a text file that --strict
// refuses), reported by main on a line of their own each.
class Faults : public std::runtime_error {
 public:
  explicit Faults(std::vector<std::string> each)
      : std::runtime_error(each.empty() ? std::string() : each.front()), each_(std::move(each)) {}
  const std::vector<std::string>& each() const { return each_; }

 private:
  std::vector<std::string> each_;
};

// Prints "heroform: warning: message" on standard error for a fault that the run
// absorbs (such as a lock file that could not be made or removed).
void warn(std::string_view message);
