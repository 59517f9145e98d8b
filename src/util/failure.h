// A job that cannot be done ends in one Failure, thrown where the fault is
// found and reported once, by main: a notice on standard output, if the
// Failure carries one, then each of its lines as "heroform: what: why" on
// standard error, and its exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The exit codes of a run that could not do its job (main.cc lists them all).
inline constexpr int kExitCommandLine = 1;  // the command line was wrong
inline constexpr int kExitNotDone = 2;      // standard error says why
inline constexpr int kExitNoRecord = 3;     // the player file holds no record for the account
inline constexpr int kExitHeld = 4;  // another program held what the job needed past the wait
inline constexpr int kExitDamage = 5;  // --check found the player file damaged

class Failure : public std::runtime_error {
 public:
  Failure(std::string_view what, std::string_view why, int exit_code = kExitNotDone)
      : std::runtime_error(std::string(what) + ": " + std::string(why)),
        lines_{std::runtime_error::what()},
        exit_code_(exit_code) {}

  // The lines for standard error, one fault each.
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines for standard output, printed before those for standard error.
  const std::string& notice() const { return notice_; }
  int exit_code() const { return exit_code_; }

 protected:
  // Several faults found in one pass, each on a line of its own; what()
  // is the first.
  explicit Failure(std::vector<std::string> lines, int exit_code = kExitNotDone)
      : std::runtime_error(lines.empty() ? std::string() : lines.front()),
        lines_(std::move(lines)),
        exit_code_(exit_code) {}
  void set_notice(std::string notice) { notice_ = std::move(notice); }

 private:
  std::vector<std::string> lines_;
  std::string notice_;
  int exit_code_;
};

// Several faults found in one pass (each line of a text file that --strict
// refuses), reported on a line of their own each.
class Faults : public Failure {
 public:
  explicit Faults(std::vector<std::string> each, int exit_code = kExitNotDone)
      : Failure(std::move(each), exit_code) {}
};

// Prints "heroform: warning: message" on standard error for a fault that the run
// absorbs (such as a lock file that could not be made or removed).
void warn(std::string_view message);

// Messages are composed in the command line's encoding, with the names that
// it gave and the system's file names; a message goes out through the
// run's message form, which main sets once, before the job, where the
// reports are in another encoding: so that each message is in one, the
// reports'. Without one, a message goes out as composed.
using MessageForm = std::string (*)(std::string_view composed);
void set_message_form(MessageForm form);
// A message (a line, or the notice) as it goes out.
std::string message_text(std::string_view composed);
