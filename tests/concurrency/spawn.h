// Starting many runs at the same moment: each child is forked and waits at
// a gate until the test opens it, so that all of them reach the lock files
// together rather than one after another.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Job {
  std::string program;
  std::vector<std::string> args;  // without the program name
  std::string cwd;
  std::string out_path;          // standard output goes to this file
  std::string err_path;          // and standard error to this one
  std::vector<std::string> env;  // "NAME=value" added to the environment
  int umask = -1;                // the child's file mode mask, when not -1
};

// Children forked at a closed gate. Every child waits until open() or the
// gate's end, then runs its job.
class StartGate {
 public:
  StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  ~StartGate();

  pid_t spawn(const Job& job);
  void open();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// Waits for the child: its exit code, or 128 + the signal that ended it.
int wait_exit(pid_t pid);
// The exit code when the child has ended, -1 while it still runs.
int poll_exit(pid_t pid);

// Monotonic clock, in microseconds.
std::int64_t now_us();
void sleep_us(std::int64_t us);

}  // namespace testing_support
