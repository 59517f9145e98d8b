// Interrupt, terminate and hang-up signals sent to real runs: held back while
// a lock is held or a file is being written, they take effect right after,
// so that no lock file, temporary file or half-written record or text file
// is left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "record/record_patch.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/text_form.h"

namespace {

using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::start;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kAccounts = 4;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The exit code, or 128 + the signal that ended the process.
int finish(pid_t pid) { return testing_support::finish(pid).exit_code; }

using testing_support::pause_us;

// A game directory with a player file of kAccounts records, and what the
// test expects of it: the player file's bytes and the text files'.
struct Game {
  TempDir dir;
  std::string players;  // the player file as it should be now
  std::string lord() const { return dir / "lord"; }
  std::string player_file() const { return dir / "lord/player.dat"; }

  Game() {
    ::mkdir(lord().c_str(), 0777);
    players = testing_support::player_file_bytes(kAccounts);
    write_file(player_file(), players);
  }

  PlayerRecord record(int account) const {
    PlayerRecord r;
    std::copy_n(players.begin() + account * static_cast<long>(kRecordSize), kRecordSize,
                r.bytes.begin());
    return r;
  }

  // No lock file, no temporary file: only the files the game and the runs keep.
  void expect_only(const std::vector<std::string>& names, const std::string& what) const {
    EXPECT_EQ(list_dir(dir.path()), names) << what;
    EXPECT_EQ(list_dir(lord()), std::vector<std::string>{"player.dat"}) << what;
  }
};

// The text file that a mode W run applies: a few fields, different each time.
std::string changes(int n, RecordPatch* patch) {
  const std::string lines[] = {
      "Name Run" + std::to_string(n),
      "GoldInBank " + std::to_string(1000000 + n),
      "Gems " + std::to_string(n % 30000),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  *patch = import_lines(MemorySource(text), "changes", false);
  return text;
}

std::string with_record(std::string players, int account, const PlayerRecord& r) {
  std::copy(r.bytes.begin(), r.bytes.end(),
            players.begin() + account * static_cast<long>(kRecordSize));
  return players;
}

// How long a run takes without signals, in microseconds (the median of a few).
long run_time_us(Game& game, const std::string& out) {
  std::vector<long> times;
  for (int i = 0; i < 9; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = start({HEROFORM_BINARY, "R", "2", "0", "lord"}, game.dir.path(), out);
    EXPECT_EQ(finish(pid), 0);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count());
  }
  ::unlink((game.dir / "heroform.2").c_str());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A stream of runs, modes R and W by turns, each sent one of the signals at
// a random moment of its run (or just after it). Afterwards each file is the
// old one or the whole new one, and no lock or temporary file is left.
TEST(Signals, AtRandomMomentsLeaveNoLockAndNoHalfWrittenFile) {
  Game game;
  TempDir outputs;
  const std::string out = outputs / "run";
  const long span_us = run_time_us(game, out) * 6 / 5;
  std::mt19937 random(20240604);
  std::uniform_int_distribution<long> moment(0, span_us);
  const int kRuns = 300;
  int killed_before = 0, killed_after = 0, finished = 0;
  std::string export_text;  // heroform.2 as it should be now, empty for none
  for (int n = 0; n < kRuns; ++n) {
    const bool write = n % 2 == 1;
    const int account = n % kAccounts;
    const int sig = kSignals[n % 3];
    RecordPatch patch;
    if (write) write_file(game.dir / "heroform.1", changes(n, &patch));
    const std::string old_players = game.players;
    PlayerRecord changed = game.record(account);
    patch.apply_to(changed);
    const std::string new_players = with_record(old_players, account, changed);
    const std::string new_export =
        format_text_form(static_cast<std::int16_t>(account), game.record(account));

    const pid_t pid = start(
        {HEROFORM_BINARY, write ? "W" : "R", write ? "1" : "2", std::to_string(account), "lord"},
        game.dir.path(), out);
    pause_us(moment(random));
    ::kill(pid, sig);
    const int code = finish(pid);
    const std::string what = "run " + std::to_string(n) + (write ? " W" : " R") + " signal " +
                             std::to_string(sig) + " exit " + std::to_string(code);
    ASSERT_TRUE(code == 0 || code == 128 + sig) << what << ": " << read_file(out + ".err");

    bool done;
    if (write) {
      const std::string now = read_file(game.player_file());
      ASSERT_TRUE(now == old_players || now == new_players) << what << ": player file half-written";
      done = now == new_players;
      game.players = now;
    } else {
      const std::string now =
          exists(game.dir / "heroform.2") ? read_file(game.dir / "heroform.2") : "";
      ASSERT_TRUE(now == export_text || now == new_export) << what << ": text file broken";
      done = now == new_export;
      export_text = now;
      ASSERT_EQ(read_file(game.player_file()), game.players) << what;
    }
    std::vector<std::string> names = {"heroform.1", "lord"};
    if (n == 0) names = {"lord"};
    if (!export_text.empty()) names.push_back("heroform.2");
    std::sort(names.begin(), names.end());
    game.expect_only(names, what);
    if (HasFailure()) return;  // what is left would spoil the runs after
    ASSERT_FALSE(code == 0 && !done) << what << ": exit 0 but the job was not done";
    if (code == 0)
      ++finished;
    else if (done)
      ++killed_after;
    else
      ++killed_before;
  }
  std::printf(
      "signals: %d sent at random moments within %ld us of the start (SIGINT, SIGTERM, SIGHUP "
      "by turns, modes R and W by turns): %d ended the run before its work, %d after its "
      "work was whole, %d came after the end; nothing lost, no lock file left\n",
      kRuns, span_us, killed_before, killed_after, finished);
}

// Whether a name beginning with `marker` (a path below the game's top
// directory) exists now.
bool in_work(const Game& game, const std::string& marker) {
  const std::size_t slash = marker.rfind('/');
  const std::string dir =
      slash == std::string::npos ? game.dir.path() : game.dir / marker.substr(0, slash);
  const std::string prefix = slash == std::string::npos ? marker : marker.substr(slash + 1);
  for (const std::string& name : list_dir(dir)) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A run held inside its work by strace's delay injection (on the record's
// write in mode W, under the player file's lock; on the text file's write
// in mode R, the run's second write after the lock file's mark) is sent
// each signal meanwhile: it finishes the work and releases the lock; the
// export then ends by the signal, and the import, whose write is its
// change, ends with 0 and says that it was interrupted after it.
TEST(Signals, SentInsideTheWorkTakeEffectRightAfterIt) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes write calls of its own, which the delay would hit";
#endif
  const std::string strace = "/usr/bin/strace";
  if (!exists(strace)) GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  int sent = 0;
  for (const bool write : {false, true}) {
    for (const int sig : kSignals) {
      Game game;
      TempDir outputs;
      const std::string out = outputs / "run";
      RecordPatch patch;
      if (write) write_file(game.dir / "heroform.1", changes(7, &patch));
      PlayerRecord changed = game.record(3);
      patch.apply_to(changed);
      // The record's write in W; in R the text file's, after the lock file's mark.
      const std::string call =
          write ? "pwrite64:delay_enter=300000:when=1" : "write:delay_enter=300000:when=2";
      const std::string traced = write ? "pwrite64" : "write";
      const pid_t pid =
          start({strace, "-qq", "-o", "/dev/null", "-e", "trace=" + traced, "-e", "inject=" + call,
                 HEROFORM_BINARY, write ? "W" : "R", write ? "1" : "2", "3", "lord"},
                game.dir.path(), out);
      // Inside the delay of the write: the lock file (W) or the temporary
      // text file (R) is there. Waiting for it, not for a fixed time, keeps
      // a slow start on a loaded machine from sending the signal too early.
      const std::string marker = write ? "lord/player.daX" : "heroform.2.tmp";
      for (int waited = 0; waited < 10000 && !in_work(game, marker); ++waited) pause_us(1000);
      pause_us(20000);
      ::kill(-pid, sig);  // strace blocks it; heroform gets it
      ++sent;
      const std::string what = (write ? "W signal " : "R signal ") + std::to_string(sig);
      // The record's write is the change: a signal in it ends the run once
      // the change is made, with 0. The export ends by the signal.
      EXPECT_EQ(finish(pid), write ? 0 : 128 + sig) << what << ": " << read_file(out + ".err");
      if (write) {
        EXPECT_EQ(read_file(game.player_file()), with_record(game.players, 3, changed)) << what;
        game.expect_only({"heroform.1", "lord"}, what);
      } else {
        EXPECT_EQ(read_file(game.dir / "heroform.2"), format_text_form(3, game.record(3))) << what;
        EXPECT_EQ(read_file(game.player_file()), game.players) << what;
        game.expect_only({"heroform.2", "lord"}, what);
      }
      EXPECT_EQ(
          read_file(out + ".err"),
          write ? "heroform: interrupted after the change was made; the change is complete\n" : "")
          << what;
    }
  }
  std::printf("signals: %d sent inside the work, each took effect right after it\n", sent);
}

// Where a file holds data (SEEK_DATA to SEEK_HOLE), with those bytes: all
// that a sparse file holds, read without reading its holes.
std::vector<std::pair<off_t, std::string>> data_of(const std::string& path) {
  std::vector<std::pair<off_t, std::string>> extents;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return extents;
  for (off_t at = ::lseek(fd, 0, SEEK_DATA); at >= 0; at = ::lseek(fd, at, SEEK_DATA)) {
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    std::string bytes(static_cast<std::size_t>(hole - at), '\0');
    if (::pread(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) break;
    extents.emplace_back(at, std::move(bytes));
    at = hole;
  }
  ::close(fd);
  return extents;
}

// Starts heroform with args in `cwd`, its standard input a pipe that a
// child of its own fills with `line` without end (until the pipe breaks).
// The writer's pid goes to `writer`.
pid_t start_on_endless_input(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& out, const std::string& line, pid_t* writer) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  *writer = ::fork();
  if (*writer == 0) {
    ::close(fds[0]);
    std::string block;
    while (block.size() < 65536) block += line;
    while (::write(fds[1], block.data(), block.size()) > 0) {
    }
    ::_exit(0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    const int o = ::open((out + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<std::string> argv = {HEROFORM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (std::string& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    ::execv(HEROFORM_BINARY, c_args.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return pid;
}

// An import that reads a text file of gigabytes (sparse: a first line,
// then zero bytes), or standard input that never ends, is ended by each
// signal within a bound ten times the 100 ms it may take: nothing written,
// no lock file left, the text file as it was, the exit that of the signal.
TEST(Signals, EndAnImportOfAnySizeAtOnce) {
  constexpr long long kSize = 6LL << 30;
  constexpr std::int64_t kBoundUs = 1'000'000;
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* text_file;  // sparse, of kSize bytes; none for standard input
    const char* lock;       // the text file's lock, there while it is read
  } cases[] = {
      {"-f huge.txt", {"-f", "huge.txt", "W", "0", "1", "lord"}, "huge.txt", "huge.txX"},
      {"heroform.0", {"W", "0", "1", "lord"}, "heroform.0", "heroform.X"},
      {"--dry-run -f huge.txt",
       {"-n", "-f", "huge.txt", "W", "0", "1", "lord"},
       "huge.txt",
       "huge.txX"},
      {"--strict -f huge.txt",
       {"--strict", "-f", "huge.txt", "W", "0", "1", "lord"},
       "huge.txt",
       "huge.txX"},
      {"-f - from a pipe without end", {"-f", "-", "W", "0", "1", "lord"}, nullptr, nullptr},
  };
  std::int64_t slowest_us = 0;
  int sent = 0;
  for (const auto& c : cases) {
    for (const int sig : kSignals) {
      Game game;
      TempDir outputs;
      const std::string out = outputs / "run";
      const std::string what = std::string(c.what) + " signal " + std::to_string(sig);
      std::vector<std::pair<off_t, std::string>> text_before;
      pid_t pid = -1;
      pid_t writer = -1;
      if (c.text_file != nullptr) {
        const std::string text = game.dir / c.text_file;
        write_file(text, "Gems 5\r\n");
        ASSERT_EQ(::truncate(text.c_str(), kSize), 0);
        text_before = data_of(text);
        std::vector<std::string> argv = {HEROFORM_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        pid = start(argv, game.dir.path(), out);
        // Into the read: the lock file is there, then a little more.
        for (int waited = 0; waited < 10000 && !exists(game.dir / c.lock); ++waited) pause_us(1000);
        ASSERT_TRUE(exists(game.dir / c.lock)) << what;
      } else {
        pid = start_on_endless_input(c.args, game.dir.path(), out, "Kids 1\r\n", &writer);
        ASSERT_GT(pid, 0) << what;
      }
      pause_us(200000);
      ASSERT_EQ(testing_support::exit_code_if_ended(pid), -1) << what << ": ended on its own";
      const std::int64_t sent_at = testing_support::clock_us();
      ::kill(pid, sig);
      const testing_support::Finished end = testing_support::finish(pid, 30000);
      const std::int64_t took_us = testing_support::clock_us() - sent_at;
      if (writer > 0) {
        ::kill(writer, SIGKILL);
        finish(writer);
      }
      ++sent;
      slowest_us = std::max(slowest_us, took_us);
      EXPECT_EQ(end.exit_code, 128 + sig) << what;
      EXPECT_LE(took_us, kBoundUs) << what;
      EXPECT_EQ(read_file(out + ".out"), "") << what;
      EXPECT_EQ(read_file(out + ".err"), "") << what;
      EXPECT_EQ(read_file(game.player_file()), game.players) << what;
      if (c.text_file != nullptr) {
        const std::string text = game.dir / c.text_file;
        struct stat st;
        ASSERT_EQ(::stat(text.c_str(), &st), 0) << what;
        EXPECT_EQ(st.st_size, kSize) << what;
        EXPECT_EQ(data_of(text), text_before) << what;
        game.expect_only({c.text_file, "lord"}, what);
      } else {
        game.expect_only({"lord"}, what);
      }
    }
  }
  std::printf(
      "signals: %d sent to imports of a %lld GiB sparse text file or of endless standard input; "
      "the slowest ended %.1f ms after the signal\n",
      sent, kSize >> 30, static_cast<double>(slowest_us) / 1000);
}

}  // namespace

namespace {

// The calls of a run traced to `trace`, each as strace's injection names
// it: the call's name and which of its calls of that name it is.
std::vector<std::pair<std::string, int>> calls_in(const std::string& trace) {
  const std::string text = read_file(trace);
  std::vector<std::pair<std::string, int>> calls;
  std::map<std::string, int> seen;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::size_t paren = text.find('(', at);
    if (text.compare(at, 3, "---") != 0 && text.compare(at, 3, "+++") != 0 && paren < end) {
      const std::string name = text.substr(at, paren - at);
      calls.emplace_back(name, ++seen[name]);
    }
    at = end + 1;
  }
  return calls;
}

}  // namespace

// SIGTERM at each system call of a --set of four records (journaled), one
// that runs alone and one that waits for another program's lock of a
// record (giving the lock file back and taking it again): each run ends
// with 0 and every record changed, or by the signal with none, and leaves
// no lock file and no journal.
TEST(Signals, ATerminateAtEveryCallOfAChangeEndsItWithAllOrNothing) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes calls of its own";
#endif
  const std::string strace = "/usr/bin/strace";
  if (!exists(strace)) GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  const std::vector<std::string> set = {HEROFORM_BINARY, "--set", "GoldInBank+=5",
                                        "--clamp",       "lord",  "0-3"};
  std::string done;
  std::string told;  // what the run says on standard error uninterrupted
  {
    Game game;
    ASSERT_EQ(finish(start(set, game.dir.path(), game.dir / "reference")), 0);
    done = read_file(game.player_file());
    told = read_file(game.dir / "reference.err");
  }
  const std::string interrupted =
      "heroform: interrupted after the change was made; the change is complete\n";
  for (const bool waits : {false, true}) {
    // The locker holds record 2 for 30 ms from the run's start.
    const auto run = [&](Game& game, const std::vector<std::string>& prefix) {
      pid_t locker = 0;
      if (waits) {
        locker = start({RANGE_LOCKER, game.player_file(), std::to_string(2 * kRecordSize),
                        std::to_string(kRecordSize), "w"},
                       game.dir.path(), game.dir / "locker");
        const std::string ready = game.dir / "locker.out";
        for (int i = 0; i < 5000 && !(exists(ready) && read_file(ready) == "locked\n"); ++i) {
          pause_us(1000);
        }
      }
      std::vector<std::string> argv = prefix;
      argv.insert(argv.end(), set.begin(), set.end());
      const pid_t pid = start(argv, game.dir.path(), game.dir / "run");
      if (waits) {
        pause_us(30000);
        ::kill(locker, SIGTERM);
        finish(locker);
      }
      return finish(pid);
    };
    std::vector<std::pair<std::string, int>> calls;
    {
      Game game;
      ASSERT_EQ(run(game, {strace, "-qq", "-o", game.dir / "trace"}), 0);
      calls = calls_in(game.dir / "trace");
    }
    ASSERT_GT(calls.size(), 20u);
    int completed = 0;
    int ended = 0;
    for (const auto& [call, nth] : calls) {
      const std::string what = std::string(waits ? "waiting" : "alone") + ", SIGTERM at " + call +
                               " #" + std::to_string(nth);
      SCOPED_TRACE(what);
      Game game;
      const int code =
          run(game, {strace, "-qq", "-o", "/dev/null", "-e",
                     "inject=" + call + ":signal=SIGTERM:when=" + std::to_string(nth)});
      const std::string err = read_file(game.dir / "run.err");
      if (code == 0) {
        ++completed;
        EXPECT_TRUE(read_file(game.player_file()) == done) << "exit 0 with the change not made";
        EXPECT_TRUE(err == told || err == told + interrupted) << err;
      } else {
        ++ended;
        EXPECT_EQ(code, 128 + SIGTERM) << err;
        EXPECT_TRUE(read_file(game.player_file()) == game.players)
            << "ended with the change made: " << err;
      }
      EXPECT_EQ(list_dir(game.lord()), std::vector<std::string>{"player.dat"})
          << "a lock file or journal left";
    }
    std::printf("SIGTERM at each of %zu calls, %s: %d completed, %d ended with nothing changed\n",
                calls.size(), waits ? "waiting for a record" : "alone", completed, ended);
  }
}
