/*
 * Forks children that block on reading a shared pipe, and releases them together by closing its
 * write end. No byte is ever written: the end of the file is the signal, so it reaches all readers
 * however many there are. The parent then collects each child by pid, blocking or polling.
 */
#include "spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

StartGate::StartGate() {
  int fds[2];
  // Close-on-exec keeps both ends out of the programs the children run.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end_ = fds[0];
  write_end_ = fds[1];
}

StartGate::~StartGate() {
  open();
  ::close(read_end_);
}

pid_t StartGate::spawn(const Job& job) {
  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(job.program.c_str()));
  for (const std::string& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;

  // The pipe ends only when its last write end is closed, so a child that kept its inherited copy
  // would wait for itself forever. After open() this is -1, and a late child passes the gate at
  // once.
  if (write_end_ >= 0) ::close(write_end_);
  char byte;
  while (::read(read_end_, &byte, 1) < 0 && errno == EINTR) {
  }
  const int in = ::open("/dev/null", O_RDONLY);
  // Opened before the chdir and the umask below, so a relative path counts from the test's
  // directory and the file mode follows the test's mask.
  const int out = ::open(job.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open(job.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) ::_exit(125);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (::chdir(job.cwd.c_str()) != 0) ::_exit(126);
  for (const std::string& e : job.env) ::putenv(const_cast<char*>(e.c_str()));
  if (job.umask >= 0) ::umask(static_cast<mode_t>(job.umask));
  ::execv(job.program.c_str(), argv.data());
  ::_exit(127);
}

void StartGate::open() {
  if (write_end_ < 0) return;
  ::close(write_end_);  // every waiting child reads the end of the pipe at once
  write_end_ = -1;
}

static int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code(status);
}

int poll_exit(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  // A child that has ended is reaped here, so its code is returned once; a later call for it gives
  // -1.
  return r == pid ? exit_code(status) : -1;
}

std::int64_t now_us() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void sleep_us(std::int64_t us) {
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // An interrupted sleep leaves the time remaining in t, and the loop sleeps only that.
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace testing_support
