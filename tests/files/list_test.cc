// --list as a script meets it: output that cannot be delivered, a player
// file of any size, a reader of the output that is slow. Each runs the
// real binary.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/player_list.h"
#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/tree.h"

namespace {

using namespace testing_support;

// A game directory "lord" of `count` sound records.
struct Listed {
  TempDir dir;
  std::string players;
  explicit Listed(std::size_t count) : players(sound_file(count)) {
    lay_out(dir.path(), {{"lord/", ""}, {"lord/player.dat", players}});
  }
  Tree unchanged() const { return {{"lord/", ""}, {"lord/player.dat", players}}; }
};

struct Ended {
  int exit_code = -1;  // or 128 + the signal
  std::string err;
};

// Runs `heroform --list lord` in `cwd` with standard output on `out_fd`
// and the default action for a broken pipe, as a shell gives it.
pid_t start_list(const std::string& cwd, int out_fd, const std::string& err_path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    ::close_range(3, ~0u, 0);  // no other end of a pipe stays open in the run
    ::execl(HEROFORM_BINARY, HEROFORM_BINARY, "--list", "lord", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

Ended wait_list(pid_t pid, const std::string& err_path) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(err_path)};
}

// Where two long outputs first differ, for a message shorter than both.
std::string first_difference(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const auto from = static_cast<std::size_t>(at.first - got.begin());
  return "from byte " + std::to_string(from) + ": got '" + got.substr(from, 40) + "', want '" +
         want.substr(from, 40) + "'";
}

Ended list_to(const std::string& cwd, int out_fd, const std::string& err_path) {
  return wait_list(start_list(cwd, out_fd, err_path), err_path);
}

// What list_players prints, run in a child process whose standard output
// is a pipe; its exit code 2 stands for a Failure.
std::string listed_by_function(const std::string& dir, const ListFormat& format,
                               const std::function<bool(std::int64_t, const PlayerRecord&)>& take,
                               int* exit_code) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], 1);
    ::close(ends[0]);
    ::close(ends[1]);
    try {
      LockPolicy locks;
      list_players(platform::operating_system(), dir, ListReport{format}, locks, take);
    } catch (const std::exception&) {
      ::_exit(2);
    }
    ::_exit(std::fflush(stdout) == 0 ? 0 : 3);
  }
  ::close(ends[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// The list of the accounts taken, in each form, is the lines of their
// whole records: the predicate sees each account with its own record, and
// the lines show every byte of the fields they name.
TEST(List, TheAccountsTakenInEachForm) {
  TempDir dir;
  std::string players = sound_file(3000);
  players.replace(7 * kRecordSize, kRecordSize, player_file_bytes(8).substr(7 * kRecordSize));
  write_file(dir / "player.dat", players + "part of a record");
  // Run in the child: a record that is not the account's leaves its line out.
  const auto every_third = [&players](std::int64_t account, const PlayerRecord& record) {
    return account % 3 == 1 &&
           record_bytes(record) ==
               players.substr(static_cast<std::size_t>(account) * kRecordSize, kRecordSize);
  };
  std::string unknown;
  const ListFormat formats[] = {
      {},
      {.json = true},
      {fields_named("all", &unknown)},
      {.fields = fields_named("all", &unknown), .json = true, .utf8 = true},
      {fields_named("GoldInBank,Name,Gems", &unknown)},
  };
  for (const ListFormat& format : formats) {
    std::string expected;
    for (std::size_t account = 1; account < 3000; account += 3) {
      append_list_line(expected, static_cast<std::int64_t>(account), record_at(players, account),
                       format);
    }
    int code = -1;
    const std::string out = listed_by_function(dir.path() + "/", format, every_third, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out == expected) << first_difference(out, expected);
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"player.dat"});
}

// 2,000 accounts, far more than a stream's buffer, to where they cannot
// go: to a full disk the run fails with the system's reason, to a reader
// that has gone it ends by the signal; either leaves the game as it was.
TEST(List, OutputThatCannotBeDeliveredIsAFailure) {
  TempDir scratch;
  const std::string err = scratch / "err";
  {
    Listed game(2000);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const Ended end = list_to(game.dir.path(), full, err);
    ::close(full);
    EXPECT_EQ(end.exit_code, 2);
    EXPECT_EQ(end.err, "heroform: standard output: No space left on device\n");
    EXPECT_EQ(snapshot(game.dir.path()), game.unchanged());
  }
  {
    // The reader has gone before the first write: the run ends by the
    // signal, as a shell's pipeline expects, with nothing to say.
    Listed game(2000);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const Ended end = list_to(game.dir.path(), ends[1], err);
    ::close(ends[1]);
    EXPECT_EQ(end.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(snapshot(game.dir.path()), game.unchanged());
  }
  {
    // The reader goes after the first few lines, as `head -n 3` does,
    // while the list fills the pipe.
    Listed game(32768);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t run = start_list(game.dir.path(), ends[1], err);
    ::close(ends[1]);
    char first[16];
    EXPECT_GT(::read(ends[0], first, sizeof first), 0);
    ::close(ends[0]);
    const Ended end = wait_list(run, err);
    EXPECT_EQ(end.exit_code, 128 + SIGPIPE);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(snapshot(game.dir.path()), game.unchanged());
  }
}

TEST(List, OutputToAFullDiskIsAFailure) {
  Listed game(2000);
  TempDir disk;
  if (::mount("heroform-test", disk.path().c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
  }
  const int out = ::open((disk / "list").c_str(), O_WRONLY | O_CREAT, 0600);
  const Ended end = list_to(game.dir.path(), out, game.dir / "err");
  ::close(out);
  const std::string written = read_file(disk / "list");
  ::umount(disk.path().c_str());
  EXPECT_EQ(end.exit_code, 2);
  EXPECT_EQ(end.err, "heroform: standard output: No space left on device\n");
  // What did get there is the start of the list, whole lines or not.
  EXPECT_EQ(written.size(), 16384u);
  EXPECT_EQ(written.substr(0, 12), "0\tN0Name\t27\n");
  EXPECT_EQ(
      snapshot(game.dir.path()),
      plus(game.unchanged(), {{"err", "heroform: standard output: No space left on device\n"}}));
}

// An 18 GiB sparse player file: the list shows the accounts 0 to 32767
// only, reads no more than their records, and ends at once in little memory.
TEST(List, AHugeSparseFileListsTheAccountsUpTo32767Only) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "lord").c_str(), 0755), 0);
  const std::string path = dir / "lord/player.dat";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::int64_t size = std::int64_t{18} << 30;
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no 18 GiB sparse file here: " << std::strerror(errno);
  }
  // Records with names at 0, 32767 (the last listed) and 32768 and the end.
  for (const std::int64_t account :
       {std::int64_t{0}, std::int64_t{32767}, std::int64_t{32768}, size / 236 - 1}) {
    const std::string record = record_bytes(sound_record(static_cast<std::uint16_t>(account)));
    ASSERT_EQ(::pwrite(fd, record.data(), record.size(), account * 236),
              static_cast<ssize_t>(record.size()));
  }
  ::close(fd);
  TempDir outputs;
  // The peak memory of a list of three records, to measure against.
  lay_out(dir / "small", {{"player.dat", sound_file(3)}});
  const Finished small =
      finish(start({HEROFORM_BINARY, "--list", "small"}, dir.path(), outputs / "small"));
  ASSERT_EQ(small.exit_code, 0);
  const std::int64_t began = clock_us();
  const Finished end =
      finish(start({HEROFORM_BINARY, "--list", "lord"}, dir.path(), outputs / "run"));
  const double seconds = static_cast<double>(clock_us() - began) / 1e6;
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(read_file(outputs / "run.err"), "");
  std::string expected = "0\tN0Name\t27\n";
  for (int account = 1; account < 32767; ++account) {
    expected += std::to_string(account) + "\t\t0\n";
  }
  expected += "32767\tN32767Name\t94\n";
  const std::string listed = read_file(outputs / "run.out");
  EXPECT_TRUE(listed == expected) << first_difference(listed, expected);
  EXPECT_EQ(list_dir(dir.path() + "/lord"), std::vector<std::string>{"player.dat"});
  EXPECT_EQ(list_dir(dir.path() + "/small"), std::vector<std::string>{"player.dat"});
  // About 20 ms, and 1 to 2 MiB more than the small list: the bounds are
  // ten times that and more.
  EXPECT_LT(seconds, 2.0);
  EXPECT_LE(end.peak_kib, small.peak_kib + 16 * 1024);
  std::printf("list: 18 GiB sparse file: %.3f s, peak memory %ld KiB (3 records: %ld KiB)\n",
              seconds, end.peak_kib, small.peak_kib);
}

// The lock is given back before the list is printed: while a reader of the
// output lags, no lock file is left and another run gets the record at once.
TEST(List, ASlowReaderHoldsUpNoOtherRun) {
  Listed game(32768);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t run = start_list(game.dir.path(), ends[1], game.dir / "err");
  ::close(ends[1]);
  // The first bytes show that the printing has begun; the pipe is full.
  pollfd readable{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  pause_us(200000);
  EXPECT_EQ(list_dir(game.dir / "lord"), std::vector<std::string>{"player.dat"});
  const std::int64_t began = clock_us();
  const RunResult other = run_heroform({"-f", "-", "R", "1", "32767", "lord"}, game.dir.path());
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_LT(static_cast<double>(clock_us() - began) / 1e6, 1.0);
  std::string listed;
  char buffer[65536];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    listed.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  const Ended end = wait_list(run, game.dir / "err");
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.err, "");
  std::string expected;
  for (std::size_t account = 0; account < 32768; ++account) {
    expected += std::to_string(account) + "\tN" + std::to_string(account) + "Name\t" +
                std::to_string((account + 127) % 100) + "\n";
  }
  EXPECT_TRUE(listed == expected) << first_difference(listed, expected);
}

// A program that writes a record under its range lock, as the game's nodes
// do, holds up the list until its write is done: the list shows the new
// record, never the old one or a mix.
TEST(List, ARecordBeingWrittenIsListedAsWritten) {
  Listed game(3000);
  PlayerRecord changed = sound_record(100);
  const Field& name = field_named("Name");
  changed.bytes[name.pos] = 7;
  std::copy_n("Changed", 7, changed.bytes.begin() + name.pos + 1);
  const std::string bytes = record_bytes(changed);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open((game.dir / "lord/player.dat").c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 100 * 236;
    range.l_len = 236;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &range) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    ::usleep(300000);
    ::_exit(::pwrite(fd, bytes.data(), bytes.size(), 100 * 236) == 236 ? 0 : 1);
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  const std::int64_t began = clock_us();
  const RunResult r = run_heroform({"--list", "lord"}, game.dir.path());
  const double seconds = static_cast<double>(clock_us() - began) / 1e6;
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\n99\tN99Name\t26\n100\tChanged\t27\n101\tN101Name\t28\n"),
            std::string::npos);
  EXPECT_GE(seconds, 0.2);
  EXPECT_LT(seconds, 5.0);
}

// Each call that the list makes on its files and its output, failed in
// turn at each of its occurrences with the errors a disk or a pipe gives
// (strace's fault injection): the run either reports the fault, on one line
// that names it, and exit code 2, having printed at most the start of the
// list; or absorbs it (warnings only) and prints the whole list. It never
// leaves its lock file, and never changes the player file.
TEST(List, EveryFaultOfItsCallsIsReportedOrItPrintsTheWholeList) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own, which the faults would hit";
#endif
  const std::string strace = "/usr/bin/strace";
  if (!exists(strace)) GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  const Tree game = {{"lord/", ""}, {"lord/player.dat", sound_file(5000)}};
  const std::string calls =
      "openat,read,pread64,write,close,fcntl,unlink,getdents64,newfstatat,statfs,rt_sigprocmask";
  TempDir clean;
  lay_out(clean.path(), game);
  const RunResult whole = run_program(
      strace,
      {"-qq", "-o", clean / "trace", "-e", "trace=" + calls, HEROFORM_BINARY, "--list", "lord"},
      clean.path());
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  ASSERT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 5000);

  // The points: each call from where the program first holds back signals
  // on, and which of that call's occurrences it is.
  struct Point {
    std::string call;
    int n;
  };
  std::vector<Point> points;
  std::map<std::string, int> seen;
  bool started = false;
  std::istringstream trace(read_file(clean / "trace"));
  for (std::string line; std::getline(trace, line);) {
    const std::string call = line.substr(0, line.find('('));
    if (call == "rt_sigprocmask") {
      started = true;
      continue;
    }
    const int n = ++seen[call];
    if (started) points.push_back({call, n});
  }
  const auto errors_for = [](const std::string& call) -> std::vector<std::string> {
    if (call == "openat") return {"EACCES", "EIO"};
    if (call == "write") return {"EIO", "ENOSPC", "EPIPE"};
    if (call == "close") return {"EIO", "ENOSPC"};
    if (call == "fcntl") return {"ENOLCK", "EINVAL"};
    if (call == "unlink") return {"EIO", "EACCES"};
    return {"EIO"};
  };
  const std::map<std::string, int> codes = {{"EACCES", EACCES}, {"EIO", EIO},
                                            {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE},
                                            {"ENOLCK", ENOLCK}, {"EINVAL", EINVAL}};
  int reported = 0;
  int absorbed = 0;
  for (const Point& point : points) {
    for (const std::string& error : errors_for(point.call)) {
      const std::string label = point.call + "#" + std::to_string(point.n) + " " + error;
      TempDir dir;
      lay_out(dir.path(), game);
      const RunResult r = run_program(
          strace,
          {"-qq", "-o", dir / "faulted", "-e", "trace=" + point.call, "-e",
           "inject=" + point.call + ":error=" + error + ":when=" + std::to_string(point.n),
           HEROFORM_BINARY, "--list", "lord"},
          dir.path());
      EXPECT_NE(read_file(dir / "faulted").find("(INJECTED)"), std::string::npos) << label;
      std::filesystem::remove(dir / "faulted");
      const bool lock_kept = r.err.find("cannot remove lock file") != std::string::npos;
      if (r.exit_code == 0) {
        ++absorbed;
        EXPECT_TRUE(r.out == whole.out) << label << ": " << first_difference(r.out, whole.out);
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
          EXPECT_TRUE(line.starts_with("heroform: warning: ")) << label << ": " << line;
        }
      } else {
        ++reported;
        EXPECT_EQ(r.exit_code, 2) << label;
        const std::string why = std::strerror(codes.at(error));
        EXPECT_TRUE(r.err.starts_with("heroform: ") && r.err.ends_with(": " + why + "\n") &&
                    std::count(r.err.begin(), r.err.end(), '\n') == 1)
            << label << ": " << r.err;
        EXPECT_TRUE(whole.out.starts_with(r.out))
            << label << ": " << first_difference(r.out, whole.out);
      }
      if (!lock_kept) {
        EXPECT_EQ(snapshot(dir.path()), game) << label;
      }
    }
  }
  EXPECT_GT(reported, 0);
  std::printf("list faults: %zu calls, %d reported with exit 2, %d absorbed\n", points.size(),
              reported, absorbed);
}

}  // namespace
