/*
 * Runs programs by fork and exec in two ways. run_program() feeds the input from a file and drains
 * both output pipes before it waits; start() and StartGate::start() share fork_run(), send the
 * output to files and return a pid that finish() or exit_code_if_ended() later reaps. The rest
 * finds unused ids for bare users and keeps copies of programs where such users can reach them. A
 * failed setup in the parent mostly throws, while a failed setup in the child shows as exit code
 * 126 or 127.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A signal's end is told as a shell tells it: SIGKILL, number 9, gives 137.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The argument vector of execv; it points into `argv`.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
  // The strings must outlive the vector and stay unchanged until execv, which also needs the null
  // pointer at the end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& input,
                      const std::vector<std::string>& env) {
  // The input waits in an unnamed file, so that no writer has to keep up.
  std::FILE* in = std::tmpfile();
  // The child's standard input shares this file's offset, so the bytes must be flushed and the
  // offset set back to 0 before the fork; otherwise the program would start reading at the end.
  if (in == nullptr || std::fwrite(input.data(), 1, input.size(), in) != input.size() ||
      std::fflush(in) != 0 || std::fseek(in, 0, SEEK_SET) != 0) {
    throw std::runtime_error("cannot make the standard input");
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<char*> exec_args = c_args(argv);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(::fileno(in), 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The program gets standard input, output and error and no other
    // descriptor of the test's (nor of the test runner's), as a shell
    // starts it: a limit on descriptors counts them.
    ::close_range(3, ~0U, 0);
    // 126 means that the directory could not be entered, 127 that the program could not be
    // executed; a program may also return these codes itself.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(program.c_str(), exec_args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  // Both pipes are drained together and before waitpid(): a program blocked on a full pipe would
  // never end, and reading one pipe to its end first could leave it blocked on the other.
  while (open_pipes > 0) {
    // A poll that a signal interrupted is tried again.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll() passes over a negative descriptor, so the closed pipe is not reported again while
        // the other is still open.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(in);
  result.exit_code = exit_code_of(status);
  return result;
}

RunResult run_heroform(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& input) {
  return run_program(HEROFORM_BINARY, args, cwd, input);
}

namespace {

// Forks the child of start(); it first waits for the end of `gate` when
// that is a pipe's read end (`gate_writer` being its write end).
pid_t fork_run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
               const std::vector<std::string>& env, int umask, int gate, int gate_writer) {
  // Everything the child needs is made before the fork.
  const std::vector<char*> args = c_args(argv);
  const std::string out_path = out + ".out", err_path = out + ".err";
  // Flushing has to come before the fork, as freopen() in the child flushes the streams it
  // inherited.
  std::fflush(nullptr);  // or the child writes out the parent's buffers once more
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // The child closes its own copy of the write end first: while it held one, its read could not
  // see the end of the pipe, and it would wait for itself.
  if (gate >= 0) {
    if (gate_writer >= 0) ::close(gate_writer);
    char byte;
    while (::read(gate, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::setpgid(0, 0);
  // The output files are opened before chdir(), so a relative `out` is taken from the test's
  // directory, not from `cwd`.
  if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out_path.c_str(), "w", stdout) ||
      !std::freopen(err_path.c_str(), "w", stderr) || ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  // Set after the output files are made, so the mask governs only what the program itself creates.
  if (umask >= 0) ::umask(static_cast<mode_t>(umask));
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
            const std::vector<std::string>& env, int umask) {
  return fork_run(argv, cwd, out, env, umask, -1, -1);
}

StartGate::StartGate() {
  int fds[2];
  // Close-on-exec keeps both ends out of the programs started; a write end inherited by one of
  // them would hold the gate shut for the others.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_end_ = fds[0];
  write_end_ = fds[1];
}

StartGate::~StartGate() {
  // Children still waiting are let go, not left blocked on the pipe.
  open();
  ::close(read_end_);
}

pid_t StartGate::start(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::string& out, const std::vector<std::string>& env, int umask) {
  return fork_run(argv, cwd, out, env, umask, read_end_, write_end_);
}

void StartGate::open() {
  // A second call does nothing, so the destructor may follow an explicit open().
  if (write_end_ < 0) return;
  ::close(write_end_);  // every waiting child reads the end of the pipe at once
  write_end_ = -1;
}

// Polls about once a millisecond, so `timeout_ms` counts looks as well as milliseconds: with 0 the
// run gets one look and is then killed. `pid` must come from a start() here, since the kill goes
// to the process group that the child made for itself.
Finished finish(pid_t pid, int timeout_ms) {
  Finished result;
  int status = 0;
  rusage usage{};
  for (int waited = 0;; ++waited) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (waited == timeout_ms) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    pause_us(1000);
  }
  // After a timeout these normally read 137 and 9, so `timed_out` is what tells the deadline's
  // kill from another SIGKILL.
  result.exit_code = exit_code_of(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// Finding the end also reaps the process: a second call gives -1 again, and finish() can no longer
// collect it.
int exit_code_if_ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid ? exit_code_of(status) : -1;
}

std::vector<BareUser> bare_users(int count, std::string* why_not) {
  if (::geteuid() != 0) {
    *why_not = "not root: no run can be made another user's";
    return {};
  }
  if (::access(kSetpriv, X_OK) != 0) {
    *why_not = std::string(kSetpriv) + " is missing (util-linux)";
    return {};
  }
  const auto ids = static_cast<unsigned>(count);
  // For a count of 3 the first try needs gid 5000 and uids 5001 to 5003 to be unknown; one taken
  // id moves the search on to 5100. A count above 99 would run into the next group's range.
  for (gid_t group = 5000; group < 10000; group += 100) {
    bool free = ::getgrgid(group) == nullptr;
    for (unsigned n = 1; free && n <= ids; ++n) free = ::getpwuid(group + n) == nullptr;
    if (!free) continue;
    std::vector<BareUser> users;
    for (unsigned n = 1; n <= ids; ++n) users.push_back({group + n, group});
    return users;
  }
  *why_not = "every uid and gid from 5000 to 9999 that a test would take is an account's";
  return {};
}

std::vector<std::string> as_user(const BareUser& user) {
  return {kSetpriv, "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
          "--clear-groups"};
}

std::string reachable_base() {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') return "/tmp";
  std::error_code error;
  // Symbolic links are resolved first, so that the walk up checks the real directories.
  std::filesystem::path dir = std::filesystem::canonical(base, error);
  if (error) return "/tmp";
  // For /srv/tmp this checks /srv/tmp and then /srv; one of them without the execute bit for
  // others sends the caller to /tmp.
  for (; dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return "/tmp";
  }
  return base;
}

namespace {

// The copies that reachable_copy() made, removed by the process that made
// them when it ends (never by a child forked from it).
struct ReachableCopies {
  std::string dir;
  pid_t maker = 0;
  std::map<std::string, std::string> of;  // program: its copy
  ~ReachableCopies() {
    // A forked child inherits this object, and its ordinary exit would otherwise delete copies
    // that the parent still uses.
    if (dir.empty() || ::getpid() != maker) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

std::string reachable_copy(const std::string& program) {
  static ReachableCopies copies;
  if (const auto found = copies.of.find(program); found != copies.of.end()) return found->second;
  if (copies.dir.empty()) {
    std::string pattern = reachable_base() + "/heroform-programs-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Recorded before the checks below, so that the directory is removed at the end even when one
    // of them throws.
    copies.dir = pattern;
    copies.maker = ::getpid();
    // mkdtemp() makes the directory with mode 0700, which would keep the other users out.
    if (::chmod(pattern.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + pattern);
    struct statvfs fs;
    if (::statvfs(pattern.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
      throw std::runtime_error(pattern + " is on a file system mounted noexec: no copy can run");
    }
  }
  // A directory of its own for each copy, which keeps the program's name.
  const std::string place = copies.dir + "/" + std::to_string(copies.of.size());
  // chmod as well: the umask may take the others' bits from mkdir's mode.
  if (::mkdir(place.c_str(), 0755) != 0 || ::chmod(place.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + place);
  }
  const std::string copy = place + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy);
  if (::chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + copy);
  copies.of.emplace(program, copy);
  return copy;
}

std::int64_t clock_us() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void pause_us(std::int64_t us) {
  // 1500000 becomes 1 s and 500000000 ns. An interrupted sleep leaves the rest in `t`, so the next
  // turn sleeps only what remains.
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace testing_support
