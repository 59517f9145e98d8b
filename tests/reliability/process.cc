/*
 * Forks a program into its own process group, then polls for its end by pid, so that on a timeout
 * one kill reaches the program and those of its children still in that group.
 */
#include "process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace reliability {

pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out) {
  std::fflush(nullptr);  // or the child's freopen writes out the parent's buffers once more
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  // The output files are opened before chdir, so a relative `out` is resolved in the caller's
  // directory, not in `cwd`.
  if (!std::freopen("/dev/null", "r", stdin) ||
      !std::freopen((out + ".out").c_str(), "w", stdout) ||
      !std::freopen((out + ".err").c_str(), "w", stderr) || ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

Finished finish(pid_t pid, int timeout_ms) {
  Finished result;
  int status = 0;
  rusage usage{};
  for (int waited = 0;; ++waited) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    // Each pass sleeps about 1 ms, so passes stand in for milliseconds and the real deadline falls
    // somewhat later.
    if (waited == timeout_ms) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    timespec t{0, 1000000};
    ::nanosleep(&t, nullptr);
  }
  // A run ended by SIGTERM (15) gives 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

}  // namespace reliability
