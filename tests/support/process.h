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
// with `input` on its standard input and `env` ("NAME=value") added to its
// environment, to its end.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& input = "",
                      const std::vector<std::string>& env = {});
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

// Another user of the machine, for the tests that run something as one: a
// bare uid and gid that no account or group has (getent knows neither), so
// that nothing is made on the machine for the test and none of the
// machine's files is theirs.
struct BareUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// `count` bare users of one group: uids G + 1 to G + count and gid G, for
// the first G of 5000, 5100, ..., 9900 of which no id is taken. Empty,
// with `why_not` saying why, where this process is not root, setpriv is
// missing or every such range is taken.
std::vector<BareUser> bare_users(int count, std::string* why_not);

// The words that run a program as `user`, its supplementary groups
// cleared (setpriv); the program and its arguments follow them.
std::vector<std::string> as_user(const BareUser& user);

// A directory that every user can pass through, under which the scratch
// directories of tests that run something as another user go: $TMPDIR
// where every directory on its path lets others through, else /tmp.
std::string reachable_base();

// A copy of `program` that every user may run, in a directory of mode 0755
// under reachable_base(), made at the first call for `program` and removed
// with everything in it when the test process ends. The build tree may lie
// under a directory of mode 0700 (a home directory, mktemp -d) that
// another user cannot pass through, so a test runs this copy as another
// user, and the copies of the helper programs that user runs (setpriv
// itself may still start the original, as it execs with root's
// capabilities; a shell or strace run as the user cannot). `program`
// must need nothing else of the build tree (heroform and the tests' helper
// programs link system libraries only). Throws where the copy cannot be
// made or run.
std::string reachable_copy(const std::string& program);

// Monotonic clock, in microseconds.
std::int64_t clock_us();
void pause_us(std::int64_t us);

}  // namespace testing_support
