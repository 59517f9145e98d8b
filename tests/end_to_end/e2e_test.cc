// The real binary in what only a POSIX system can set up: a FIFO, signals,
// /dev/full, a peer timed against the run, strace; the table of every
// build is cases_test.cc. Each checks exit code, standard output, standard
// error and the files afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/tree.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

struct Expected {
  int exit_code;
  std::string out;
  std::string err;
};

void expect_run(const RunResult& got, const Expected& want) {
  EXPECT_EQ(got.exit_code, want.exit_code);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
}

// A FIFO in the text file's place is refused without opening it for
// reading, which would wait for a writer.
TEST(EndToEnd, ATextFileThatIsAFifoIsRefused) {
  TempDir dir;
  lay_out(dir.path(), {{"lord/", ""}, {"lord/PLAYER.DAT", sound_file(3)}});
  ASSERT_EQ(::mkfifo((dir / "heroform.5").c_str(), 0644), 0);
  const Tree before = snapshot(dir.path());
  expect_run(run_heroform({"W", "5", "0", "lord"}, dir.path()),
             {2, "Shared open of heroform.5 failed!\nNotify the sysop!\n\n",
              "heroform: heroform.5: not a regular file\n"});
  EXPECT_EQ(snapshot(dir.path()), before);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(EndToEndLocks, WaitsForAPeerAndGoesOnRightAfterItsRelease) {
  TempDir dir;
  const std::string players = sound_file(2);
  write_file(dir / "PLAYER.DAT", players);
  write_file(dir / "player.daX", "");
  const auto start = std::chrono::steady_clock::now();
  const pid_t peer = ::fork();
  if (peer == 0) {
    ::usleep(200000);
    ::unlink((dir / "player.daX").c_str());
    ::_exit(0);
  }
  expect_run(run_heroform({"R", "1", "1", "."}, dir.path()), {0, "", ""});
  const double took = seconds_since(start);
  ::waitpid(peer, nullptr, 0);
  EXPECT_GE(took, 0.2);
  // Right after the release, not after the three seconds of a take-over;
  // how soon exactly is measured by make bench, not here.
  EXPECT_LT(took, 0.2 + 1.0);
  EXPECT_EQ(read_file(dir / "heroform.1"), format_text_form(1, record_at(players, 1)));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"PLAYER.DAT", "heroform.1"}));
}

TEST(EndToEndLocks, AnInterruptEndsAWaitForSomeoneElsesLock) {
  TempDir dir;
  const std::string players = sound_file(2);
  write_file(dir / "PLAYER.DAT", players);
  write_file(dir / "player.daX", "a peer's");
  TempDir outputs;
  const pid_t run = start({HEROFORM_BINARY, "R", "1", "1", "."}, dir.path(), outputs / "run");
  pause_us(300000);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(run, SIGTERM);
  const Finished end = finish(run);
  // Ended by the signal, well before the three seconds of a take-over, with
  // the peer's lock and every other file as they were.
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_LT(seconds_since(sent), 1.0);
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"PLAYER.DAT", players}, {"player.daX", "a peer's"}}));
}

TEST(EndToEnd, OutputThatCannotBeWrittenIsNoSuccess) {
  TempDir dir;
  write_file(dir / "player.dat", sound_file(2));
  write_file(dir / "heroform.1", "Gems 5\r\n");
  for (const char* option : {"--version", "--help", "--list .", "-f - R 1 0 .", "-n W 1 0 ."}) {
    const RunResult r = run_program(
        "/bin/sh", {"-c", std::string("exec ") + HEROFORM_BINARY + " " + option + " >/dev/full"},
        dir.path());
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_EQ(r.err, "heroform: standard output: No space left on device\n") << option;
  }
}

// --list reads the player file under one hold of its lock, with one open
// and a few large reads, not one per record: the calls as strace sees them.
TEST(EndToEnd, ListReadsUnderOneLockInLargeBlocks) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime does not run under strace (ptrace)";
#endif
  const std::string strace = "/usr/bin/strace";
  if (!exists(strace)) GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  TempDir dir;
  const std::string players = sound_file(2500);
  write_file(dir / "player.dat", players + "partial");
  const RunResult r =
      run_program(strace,
                  {"-qq", "-o", dir / "calls", "-e", "trace=openat,pread64,read,close,unlink",
                   HEROFORM_BINARY, "--list", "."},
                  dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2500);
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "2499\tN2499Name\t26\n");
  // From the lock's creation to its removal, each call on the player file.
  std::istringstream calls(read_file(dir / "calls"));
  std::vector<std::string> seen;
  bool locked = false;
  for (std::string line; std::getline(calls, line);) {
    if (line.find("player.daX") != std::string::npos) {
      seen.push_back(line.substr(0, line.find('(')) + " lock");
      locked = line.rfind("openat", 0) == 0;
    } else if (locked && line.find("./player.dat") != std::string::npos) {
      seen.push_back("openat data");
    } else if (locked && (line.rfind("pread64(", 0) == 0 || line.rfind("read(", 0) == 0)) {
      seen.push_back(line.substr(0, line.find('(')));
    }
  }
  const std::vector<std::string> expected = {"openat lock", "openat data", "pread64",
                                             "pread64",     "pread64",     "unlink lock"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"calls", "player.dat"}));
}

TEST(EndToEnd, DemoDirectoryIsWhatTheGeneratorWrites) {
  TempDir dir;
  const RunResult made = run_program(MAKE_DEMO_BINARY, {dir / "PLAYER.DAT"}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(read_file(dir / "PLAYER.DAT"), read_file(SOURCE_DIR "/demo/lord/PLAYER.DAT"));
}

}  // namespace
