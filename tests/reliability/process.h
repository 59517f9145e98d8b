// Starting the real binary and waiting for it with a deadline, for the tests
// that signal a run or measure what it used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace reliability {

// Starts `argv` in `cwd` in a process group of its own, with no standard
// input and its output in the files `out`.out and `out`.err.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out);

struct Finished {
  int exit_code = -1;  // or 128 + the signal that ended it
  bool timed_out = false;
  long peak_kib = 0;  // the largest resident set size it had
};

// Waits for `pid`; kills its group when it is still running after
// `timeout_ms`.
Finished finish(pid_t pid, int timeout_ms = 60000);

}  // namespace reliability
