// Running other programs from a test: to the end with their output
// captured, or started in the background and waited for with a deadline
// (for the tests that signal a run, hold it up, or measure what it used).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int exit_code = -1;  // or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `program` with `args` (not including the program name) in `cwd`,
// with `input` on its standard input, to its end.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& input = "");
// The same for the heroform binary that this build made.
RunResult run_heroform(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& input = "");

// Starts `argv` in `cwd` in a process group of its own, with no standard
// input, its output in the files `out`.out and `out`.err, `env`
// ("NAME=value") added to its environment, and `umask` as its file mode
// mask unless it is -1.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
            const std::vector<std::string>& env = {}, int umask = -1);

// Runs started at the same moment: each child is forked and waits at the
// gate until open() (or the gate's end), then goes on as start() has it,
// so that all of them reach the lock files together rather than one after
// another.
class StartGate {
 public:
  StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  ~StartGate();

  pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
              const std::vector<std::string>& env = {}, int umask = -1);
  void open();

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

struct Finished {
  int exit_code = -1;  // or 128 + the signal that ended it
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  long peak_kib = 0;  // the largest resident set size it had
};

// Waits for `pid`; kills its group when it is still running after
// `timeout_ms`.
Finished finish(pid_t pid, int timeout_ms = 60000);
// The exit code when `pid` has ended (it is then waited for), -1 while it
// still runs.
int exit_code_if_ended(pid_t pid);

// Monotonic clock, in microseconds.
std::int64_t clock_us();
void pause_us(std::int64_t us);

}  // namespace testing_support
