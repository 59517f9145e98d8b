// The real binary, run in a fresh directory per case: exit code, standard
// output, standard error and every byte of every file afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/fixtures.h"
#include "text/hero_form.h"

namespace {

using namespace testing_support;

// Every file below `root`, by relative path, with its bytes ("<dir>" for a
// directory), so that a whole tree can be compared at once.
std::map<std::string, std::string> snapshot(const std::string& root,
                                            const std::string& prefix = "") {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_dir(root + "/" + prefix)) {
    const std::string rel = prefix + name;
    struct stat st;
    ::lstat((root + "/" + rel).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      files[rel] = "<dir>";
      files.merge(snapshot(root, rel + "/"));
    } else if (S_ISREG(st.st_mode)) {
      files[rel] = read_file(root + "/" + rel);
    } else {
      files[rel] = "<other>";
    }
  }
  return files;
}

// A record whose every field holds a value that the text form carries back
// unchanged, and whose carried-through bytes hold a pattern.
player_record sound_record(std::uint16_t seed) {
  player_record r = patterned_record(seed);
  for (const Field& f : player_fields) {
    std::uint8_t* p = &r.bytes[f.pos];
    if (f.kind == FieldKind::text) {
      const std::string value = "N" + std::to_string(seed) + f.key.substr(0, 2).data();
      r.bytes[f.pos] = 0;
      std::fill_n(p + 1, f.capacity, 0);
      const std::size_t n = std::min<std::size_t>(value.size(), f.capacity);
      std::copy_n(value.begin(), n, p + 1);
      p[0] = static_cast<std::uint8_t>(n);
    } else {
      store_le(p, f.width(), (seed + f.pos) % 100u);
    }
  }
  return r;
}

std::string sound_file(std::size_t count) {
  std::string bytes;
  for (std::size_t n = 0; n < count; ++n)
    bytes += record_bytes(sound_record(static_cast<std::uint16_t>(n)));
  return bytes;
}

player_record record_at(const std::string& file, std::size_t account) {
  player_record r;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(account * kRecordSize), kRecordSize,
              r.bytes.begin());
  return r;
}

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

TEST(EndToEnd, UsageAndRefusedCommandLinesTouchNothing) {
  const std::string usage = kUsageText;
  const struct {
    std::vector<std::string> args;
    Expected want;
  } cases[] = {
      {{}, {1, usage, ""}},
      {{"R", "1", "0"}, {1, usage, ""}},
      {{"-h"}, {0, kHelpText, ""}},
      {{"--help"}, {0, kHelpText, ""}},
      {{"--version"}, {0, "heroform " HEROFORM_VERSION "\n", ""}},
      {{"X", "1", "0", "lord"}, {1, usage, "heroform: mode 'X': must be R or W\n"}},
      {{"RW", "1", "0", "lord"}, {1, usage, "heroform: mode 'RW': must be R or W\n"}},
      {{"R", "abc", "0", "lord"},
       {1, usage, "heroform: nodenum 'abc': must be a whole number from -32768 to 32767\n"}},
      {{"W", "1", "65537", "lord"},
       {1, usage, "heroform: acctnum '65537': must be a whole number from 0 to 32767\n"}},
      {{"W", "1", "abc", "lord"},
       {1, usage, "heroform: acctnum 'abc': must be a whole number from 0 to 32767\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " ...");
    TempDir dir;
    ::mkdir((dir / "lord").c_str(), 0755);
    write_file(dir / "lord/PLAYER.DAT", sound_file(2));
    write_file(dir / "heroform.1", "Gems 5\r\n");
    const auto before = snapshot(dir.path());
    expect_run(run_heroform(c.args, dir.path()), c.want);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(EndToEnd, ExportWritesTheAccountsLinesAndNothingElse) {
  TempDir dir;
  ::mkdir((dir / "lord").c_str(), 0755);
  const std::string players = player_file_bytes(301);
  write_file(dir / "lord/PLAYER.DAT", players);
  write_file(dir / "heroform.-7", std::string(5000, 'o'));  // longer than the new file
  for (const int account : {0, 139, 300}) {
    SCOPED_TRACE(account);
    expect_run(run_heroform({"R", "-7", std::to_string(account), "lord"}, dir.path()), {0, "", ""});
    const auto files = snapshot(dir.path());
    const std::map<std::string, std::string> expected = {
        {"lord", "<dir>"},
        {"lord/PLAYER.DAT", players},
        {"heroform.-7", format_hero_form(static_cast<std::int16_t>(account),
                                         record_at(players, static_cast<std::size_t>(account)))},
    };
    EXPECT_EQ(files, expected);
  }
}

TEST(EndToEnd, ImportChangesOnlyTheNamedAccountsFields) {
  TempDir dir;
  ::mkdir((dir / "lord").c_str(), 0755);
  const std::string players = sound_file(301);
  write_file(dir / "lord/PLAYER.DAT", players);
  for (const std::size_t account : {0u, 139u, 300u}) {
    SCOPED_TRACE(account);
    // Unchanged, the exported file puts back exactly what was there.
    const std::string acct = std::to_string(account);
    expect_run(run_heroform({"R", "5", acct, "lord"}, dir.path()), {0, "", ""});
    const std::string text = read_file(dir / "heroform.5");
    expect_run(run_heroform({"W", "5", acct, "lord/"}, dir.path()), {0, "", ""});
    EXPECT_EQ(read_file(dir / "lord/PLAYER.DAT"), players);

    // A changed value lands in exactly its four bytes.
    std::string edited = text;
    const std::size_t at = edited.find("GoldInBank ");
    edited.replace(at, edited.find('\r', at) - at, "GoldInBank 305419896");
    write_file(dir / "heroform.5", edited);
    expect_run(run_heroform({"W", "5", acct, "lord"}, dir.path()), {0, "", ""});
    std::string expected = players;
    const std::size_t gold = account * kRecordSize + field_named("GoldInBank").pos;
    expected.replace(gold, 4, "\x78\x56\x34\x12");
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                        {"lord", "<dir>"},
                                        {"lord/PLAYER.DAT", expected},
                                        {"heroform.5", edited},
                                    }));
    write_file(dir / "lord/PLAYER.DAT", players);
  }
}

TEST(EndToEnd, ImportUsesTheCommandLinesAccountAndFindsNamesInAnyCase) {
  TempDir dir;
  const std::string players = sound_file(3);
  write_file(dir / "PLAYER.DAT", players);
  write_file(dir / "HEROFORM.12", "Account 0\r\nGems 99\r\nRealName Ignored\r\n");
  expect_run(run_heroform({"w", "12", "2", ""}, dir.path()), {0, "", ""});
  std::string expected = players;
  expected.replace(2 * kRecordSize + 156, 2, "\x63\x00", 2);
  EXPECT_EQ(read_file(dir / "PLAYER.DAT"), expected);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"HEROFORM.12", "PLAYER.DAT"}));
}

TEST(EndToEnd, FailuresChangeNoFileAndSayWhy) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> make;
    Expected want;
  } cases[] = {
      {"no player file",
       {"R", "1", "0", "lord"},
       [](const TempDir& d) { ::unlink((d / "lord/PLAYER.DAT").c_str()); },
       {2, "", "heroform: lord/player.dat: No such file or directory\n"}},
      {"no game directory",
       {"W", "1", "0", "none"},
       [](const TempDir& d) { write_file(d / "heroform.1", "Gems 1\n"); },
       {2, "", "heroform: none/player.dat: No such file or directory\n"}},
      {"account past the end",
       {"W", "1", "3", "lord"},
       [](const TempDir& d) { write_file(d / "heroform.1", "Gems 1\n"); },
       {3, "", "heroform: lord/PLAYER.DAT: no record for account 3: the file holds 3 records\n"}},
      {"player file is a directory",
       {"R", "1", "0", "lord"},
       [](const TempDir& d) { ::mkdir((d / "lord/player.dat").c_str(), 0755); },
       {2, "", "heroform: lord/player.dat: Is a directory\n"}},
      {"no text file",
       {"W", "5", "0", "lord"},
       [](const TempDir&) {},
       {2, "Shared open of heroform.5 failed!\nNotify the sysop!\n\n",
        "heroform: heroform.5: No such file or directory\n"}},
      {"text file is a FIFO",
       {"W", "5", "0", "lord"},
       [](const TempDir& d) { ::mkfifo((d / "heroform.5").c_str(), 0644); },
       {2, "Shared open of heroform.5 failed!\nNotify the sysop!\n\n",
        "heroform: heroform.5: not a regular file\n"}},
      {"text file cannot be replaced",
       {"R", "5", "0", "lord"},
       [](const TempDir& d) {
         ::mkdir((d / "heroform.5").c_str(), 0755);
         write_file(d / "heroform.5/keep", "x");
       },
       {2, "", "heroform: heroform.5: Is a directory\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ::mkdir((dir / "lord").c_str(), 0755);
    write_file(dir / "lord/PLAYER.DAT", sound_file(3));
    c.make(dir);
    const auto before = snapshot(dir.path());
    expect_run(run_heroform(c.args, dir.path()), c.want);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(EndToEnd, AnEmptyTextFileWritesTheRecordBackUnchanged) {
  TempDir dir;
  const std::string players = player_file_bytes(2);
  write_file(dir / "player.dat", players);
  write_file(dir / "heroform.0", "");
  expect_run(run_heroform({"W", "0", "1", "."}, dir.path()), {0, "", ""});
  EXPECT_EQ(snapshot(dir.path()),
            (std::map<std::string, std::string>{{"heroform.0", ""}, {"player.dat", players}}));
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
  EXPECT_EQ(read_file(dir / "heroform.1"), format_hero_form(1, record_at(players, 1)));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"PLAYER.DAT", "heroform.1"}));
}

TEST(EndToEndLocks, TakesOverALockLeftBehindAfterThreeSeconds) {
  TempDir dir;
  const std::string players = sound_file(2);
  write_file(dir / "PLAYER.DAT", players);
  write_file(dir / "PLAYER.DAX", "left by a program that died");
  write_file(dir / "heroform.3", "Gems 7\r\n");
  const auto start = std::chrono::steady_clock::now();
  expect_run(run_heroform({"W", "3", "0", ""}, dir.path()), {0, "", ""});
  const double took = seconds_since(start);
  EXPECT_GE(took, 3.0);
  EXPECT_LT(took, 6.0);
  std::string expected = players;
  expected.replace(156, 2, "\x07\x00", 2);
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                      {"PLAYER.DAT", expected}, {"heroform.3", "Gems 7\r\n"}}));
}

TEST(EndToEndLocks, ADirectoryNamedLikeTheLockIsNoLock) {
  TempDir dir;
  const std::string players = sound_file(1);
  write_file(dir / "PLAYER.DAT", players);
  ::mkdir((dir / "player.daX").c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  expect_run(
      run_heroform({"R", "0", "0", dir.path()}, dir.path()),
      {0, "",
       "heroform: warning: cannot create lock file " + dir.path() +
           "/player.daX: a directory or other non-file is in its place; going on without it\n"});
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                      {"PLAYER.DAT", players},
                                      {"heroform.0", format_hero_form(0, record_at(players, 0))},
                                      {"player.daX", "<dir>"}}));
}

TEST(EndToEndLocks, AnInterruptEndsAWaitForSomeoneElsesLock) {
  TempDir dir;
  const std::string players = sound_file(2);
  write_file(dir / "PLAYER.DAT", players);
  write_file(dir / "player.daX", "a peer's");
  const pid_t run = ::fork();
  if (run == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::execl(HEROFORM_BINARY, HEROFORM_BINARY, "R", "1", "1", ".", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(300000);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(run, SIGTERM);
  int status = 0;
  ::waitpid(run, &status, 0);
  // Ended by the signal, well before the three seconds of a take-over, with
  // the peer's lock and every other file as they were.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_LT(seconds_since(sent), 1.0);
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"PLAYER.DAT", players},
                                                                      {"player.daX", "a peer's"}}));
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
