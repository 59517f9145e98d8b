// Bad input given to the real binary: data files that are no regular files
// or have the wrong length, huge text files, arguments out of range, long
// and odd paths. Each gives a clear message and the right exit code, changes
// nothing, leaves no lock file and does not hang.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/tree.h"
#include "text/text_form.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kAccounts = 3;

// A run of heroform in `cwd`, with its output.
struct RunResult {
  testing_support::Finished end;
  std::string out;
  std::string err;
  double seconds = 0;
};

RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir outputs;
  std::vector<std::string> argv = {HEROFORM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto begin = std::chrono::steady_clock::now();
  RunResult r;
  r.end = testing_support::finish(testing_support::start(argv, cwd, outputs / "run"), 30000);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  r.out = read_file(outputs / "run.out");
  r.err = read_file(outputs / "run.err");
  return r;
}

// A current directory with the game directory lord/ in it, its player file
// of kAccounts patterned records, and a text file for node 0 that changes
// account 1 (mode W needs one, to get as far as the player file).
struct Game {
  TempDir dir;
  std::string lord() const { return dir / "lord"; }
  Game() {
    ::mkdir(lord().c_str(), 0777);
    write_file(dir / "lord/player.dat", testing_support::player_file_bytes(kAccounts));
    write_file(dir / "heroform.0", "Gems 42\r\n");
  }
};

// Makes `path` a thing that is no regular file.
void make_entry(const std::string& kind, const std::string& path) {
  ::unlink(path.c_str());
  if (kind == "directory") {
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  }
  if (kind == "FIFO") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
  }
  if (kind == "dangling link") {
    ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
  }
  if (kind == "237 bytes") write_file(path, std::string(237, 'x'));
  if (kind == "empty") write_file(path, "");
}

const char kSysopNotice[] = "Shared open of heroform.0 failed!\nNotify the sysop!\n\n";

TEST(BadInput, DataFilesThatAreNoRegularFileOrOfWrongLength) {
  struct Case {
    const char* file;  // which file is bad
    const char* kind;
    const char* mode;
    const char* message;  // the one line on standard error
    bool notice;          // the sysop notice on standard output
  };
  const Case cases[] = {
      {"lord/player.dat", "directory", "R", "heroform: lord/player.dat: Is a directory\n", false},
      {"lord/player.dat", "directory", "W", "heroform: lord/player.dat: Is a directory\n", false},
      {"lord/player.dat", "FIFO", "R", "heroform: lord/player.dat: not a regular file\n", false},
      {"lord/player.dat", "FIFO", "W", "heroform: lord/player.dat: not a regular file\n", false},
      {"lord/player.dat", "dangling link", "R",
       "heroform: lord/player.dat: No such file or directory\n", false},
      {"lord/player.dat", "dangling link", "W",
       "heroform: lord/player.dat: No such file or directory\n", false},
      {"lord/player.dat", "237 bytes", "R",
       "heroform: lord/player.dat: no record for account 1: the file holds 1 record\n", false},
      {"lord/player.dat", "237 bytes", "W",
       "heroform: lord/player.dat: no record for account 1: the file holds 1 record\n", false},
      {"lord/player.dat", "empty", "W",
       "heroform: lord/player.dat: no record for account 1: the file holds 0 records\n", false},
      {"heroform.0", "directory", "R", "heroform: heroform.0: Is a directory\n", false},
      {"heroform.0", "directory", "W", "heroform: heroform.0: Is a directory\n", true},
      {"heroform.0", "FIFO", "R", "heroform: heroform.0: not a regular file\n", false},
      {"heroform.0", "FIFO", "W", "heroform: heroform.0: not a regular file\n", true},
      {"heroform.0", "dangling link", "R", "heroform: heroform.0: not a regular file\n", false},
      {"heroform.0", "dangling link", "W", "heroform: heroform.0: No such file or directory\n",
       true},
  };
  for (const Case& c : cases) {
    Game game;
    make_entry(c.kind, game.dir / c.file);
    const auto before = testing_support::snapshot(game.dir.path());
    const RunResult r = run({c.mode, "0", "1", "lord"}, game.dir.path());
    const std::string what = std::string(c.file) + " a " + c.kind + ", mode " + c.mode;
    EXPECT_FALSE(r.end.timed_out) << what;
    // A file that holds no record for the account says so by exit code 3.
    const bool no_record =
        std::string(c.message).find("no record for account") != std::string::npos;
    EXPECT_EQ(r.end.exit_code, no_record ? 3 : 2) << what;
    EXPECT_EQ(r.err, c.message) << what;
    EXPECT_EQ(r.out, c.notice ? kSysopNotice : "") << what;
    EXPECT_EQ(testing_support::snapshot(game.dir.path()), before)
        << what;  // no lock file, nothing changed
  }
  std::printf("bad input: %zu data files of the wrong kind or length refused\n", std::size(cases));
}

TEST(BadInput, ArgumentsOutOfRangeOrGarbage) {
  const std::string usage_error = "must be a whole number from ";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::string long_dir(5000, 'a');
  const Case cases[] = {
      {{"R", "99999999999999999999999", "1", "lord"},
       1,
       "heroform: nodenum '99999999999999999999999': must be a whole number from -32768 to "
       "32767\n"},
      {{"R", "0", "99999999999999999999", "lord"},
       1,
       "heroform: acctnum '99999999999999999999': must be a whole number from 0 to 32767\n"},
      {{"W", "32768", "1", "lord"},
       1,
       "heroform: nodenum '32768': must be a whole number from -32768 to 32767\n"},
      {{"W", "-32769", "1", "lord"},
       1,
       "heroform: nodenum '-32769': must be a whole number from -32768 to 32767\n"},
      {{"W", "0", "32768", "lord"},
       1,
       "heroform: acctnum '32768': must be a whole number from 0 to 32767\n"},
      {{"R", "0", "-1", "lord"},
       1,
       "heroform: acctnum '-1': must be a whole number from 0 to 32767\n"},
      {{"R", "0x10", "1", "lord"},
       1,
       "heroform: nodenum '0x10': must be a whole number from -32768 to 32767\n"},
      {{"R", "", "1", "lord"},
       1,
       "heroform: nodenum '': must be a whole number from -32768 to 32767\n"},
      {{"R", "0", "1 2", "lord"},
       1,
       "heroform: acctnum '1 2': must be a whole number from 0 to 32767\n"},
      {{"R", "0", "12abc", "lord"},
       1,
       "heroform: acctnum '12abc': must be a whole number from 0 to 32767\n"},
      {{"W", "+-1", "1", "lord"},
       1,
       "heroform: nodenum '+-1': must be a whole number from -32768 to 32767\n"},
      {{"R", "\xff\xfe\x01", "1", "lord"},
       1,
       "heroform: nodenum '\xff\xfe\x01': must be a whole number from -32768 to 32767\n"},
      {{"RW", "0", "1", "lord"}, 1, "heroform: mode 'RW': must be R or W\n"},
      {{"\xc3\xa4", "0", "1", "lord"}, 1, "heroform: mode '\xc3\xa4': must be R or W\n"},
      {{"R", "0", "1"}, 1, ""},
      {{"R", "0", "3", "lord"},
       3,
       "heroform: lord/player.dat: no record for account 3: the file holds 3 records\n"},
      {{"W", "0", "32767", "lord"},
       3,
       "heroform: lord/player.dat: no record for account 32767: the file holds 3 records\n"},
      {{"R", "0", "1", long_dir}, 2, "heroform: " + long_dir + "/player.dat: File name too long\n"},
      {{"W", "0", "1", long_dir}, 2, "heroform: " + long_dir + "/player.dat: File name too long\n"},
      {{"R", "0", "1", "lord/player.dat"},
       2,
       "heroform: lord/player.dat/player.dat: Not a directory\n"},
      {{"R", "0", "1", "no such dir"},
       2,
       "heroform: no such dir/player.dat: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    Game game;
    const auto before = testing_support::snapshot(game.dir.path());
    const RunResult r = run(c.args, game.dir.path());
    std::string what;
    for (const std::string& a : c.args) what += "'" + a.substr(0, 40) + "' ";
    EXPECT_FALSE(r.end.timed_out) << what;
    EXPECT_EQ(r.end.exit_code, c.exit_code) << what;
    EXPECT_EQ(r.err, c.message) << what;
    EXPECT_EQ(r.out.rfind("HEROFORM - ", 0), c.exit_code == 1 ? 0 : std::string::npos) << what;
    EXPECT_EQ(testing_support::snapshot(game.dir.path()), before) << what;
  }
  std::printf("bad input: %zu command lines refused\n", std::size(cases));
}

// Game directories under long, spaced and non-ASCII names work as any other,
// and so does a number written with ten thousand leading zeros.
TEST(BadInput, OddButValidPathsAndNumbersWork) {
  std::string deep;  // 15 directories of 200 characters: about 3000 in all
  for (int i = 0; i < 15; ++i)
    deep += (i ? "/" : "") + std::string(200, static_cast<char>('a' + i));
  const std::string odd = "game dir \xc3\xa4\xff\x01 x";
  int tried = 0;
  for (const std::string& lord : {deep, odd, std::string("lord")}) {
    for (const std::string& node : {std::string("0"), std::string(10000, '0') + "7"}) {
      Game game;
      const std::string dir = game.dir / lord;
      std::filesystem::create_directories(dir);
      const std::string players = testing_support::player_file_bytes(kAccounts);
      write_file(dir + "/player.dat", players);
      const RunResult r = run({"R", node, "2", lord + "/"}, game.dir.path());
      const std::string name = node == "0" ? "heroform.0" : "heroform.7";
      const std::string what = lord.substr(0, 40) + (node == "0" ? " node 0" : " node 0...07");
      EXPECT_EQ(r.end.exit_code, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, "") << what;
      PlayerRecord record;
      std::copy_n(players.begin() + 2 * kRecordSize, kRecordSize, record.bytes.begin());
      EXPECT_EQ(read_file(game.dir / name), format_text_form(2, record)) << what;
      write_file(game.dir / name, "Gems 4321\r\n");
      const RunResult w = run({"W", node, "2", lord}, game.dir.path());
      EXPECT_EQ(w.end.exit_code, 0) << what << ": " << w.err;
      const std::string after = read_file(dir + "/player.dat");
      EXPECT_EQ(after.substr(0, 2 * kRecordSize + 156), players.substr(0, 2 * kRecordSize + 156));
      EXPECT_EQ(after.substr(2 * kRecordSize + 156, 2), std::string("\xe1\x10", 2));  // 4321
      EXPECT_EQ(after.substr(2 * kRecordSize + 158), players.substr(2 * kRecordSize + 158));
      EXPECT_EQ(testing_support::list_dir(dir), std::vector<std::string>{"player.dat"}) << what;
      tried += 2;
    }
  }
  std::printf("bad input: %d runs with long, spaced and non-ASCII paths and long numbers done\n",
              tried);
}

// Text files of 1 GiB: one without a line feed (sparse, so all but its first
// line is zero bytes) and one of random bytes. The import reads them through
// in pieces: its memory stays that of a small run, and it ends in seconds.
TEST(BadInput, GigabyteTextFilesKeepMemoryFlat) {
  const long long kGiB = 1LL << 30;
  {
    TempDir probe;
    struct statvfs fs;
    ASSERT_EQ(::statvfs(probe.path().c_str(), &fs), 0);
    const long long free_bytes =
        static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
    if (free_bytes < 3 * kGiB) {
      GTEST_SKIP() << "only " << free_bytes / (1 << 20) << " MiB free in " << probe.path()
                   << ": the 1 GiB text files need 3 GiB";
    }
  }
  Game small;
  const RunResult baseline = run({"W", "0", "1", "lord"}, small.dir.path());
  ASSERT_EQ(baseline.end.exit_code, 0) << baseline.err;

  struct Case {
    const char* what;
    bool random;
  };
  for (const Case c : {Case{"no line feed", false}, Case{"random bytes", true}}) {
    Game game;
    const std::string text = game.dir / "heroform.0";
    if (c.random) {
      // A run's peak memory counts what the test process holds when it
      // forks the run, so the block is gone again before the run starts.
      // Random bytes without letters (so that no line names a key) and
      // without the end-of-file byte 0x1A, a block repeated to 1 GiB.
      std::string block(1 << 20, '\0');
      std::mt19937 random(42);
      for (char& b : block) {
        auto byte = static_cast<unsigned char>(random());
        if (byte == 0x1a || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
          byte = '.';
        b = static_cast<char>(byte);
      }
      std::ofstream out(text, std::ios::binary | std::ios::trunc);
      for (long long n = 0; n < kGiB; n += static_cast<long long>(block.size())) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      ASSERT_TRUE(out.good());
    } else {
      write_file(text, "Gems 42");
      ASSERT_EQ(::truncate(text.c_str(), kGiB), 0);
    }
    const std::string players = read_file(game.dir / "lord/player.dat");
    const RunResult r = run({"W", "0", "1", "lord"}, game.dir.path());
    EXPECT_FALSE(r.end.timed_out) << c.what;
    EXPECT_EQ(r.end.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    std::string expected = players;
    if (!c.random) expected.replace(kRecordSize + 156, 2, std::string("\x2a\x00", 2));  // Gems 42
    EXPECT_EQ(read_file(game.dir / "lord/player.dat"), expected) << c.what;
    EXPECT_EQ(testing_support::list_dir(game.dir.path()),
              (std::vector<std::string>{"heroform.0", "lord"}));
    EXPECT_LE(r.end.peak_kib, baseline.end.peak_kib + 1024) << c.what;
    std::printf(
        "bad input: 1 GiB text file, %s: peak memory %ld KiB (a small run: %ld KiB), "
        "%.1f s\n",
        c.what, r.end.peak_kib, baseline.end.peak_kib, r.seconds);
  }
}

}  // namespace
