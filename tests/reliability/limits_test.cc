// Faults and limits that a run meets from outside, each tried on the real
// binary in a process of its own: a file-size limit, a full disk under a
// sparse player file, a lock file that cannot be made, signals of every
// kind inside a hold, a closed output pipe, odd permissions of the text file
// and its directory, a player file whose last append was cut short, and
// another program's record lock. Each case checks the promise itself: the
// exit code and message, the record old or wholly new byte for byte, every
// value of a run that exited 0 in the record, no lock or temporary file
// left. Another user is a bare uid and gid that no account has, running a
// copy of heroform that it can reach.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "record/record_patch.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using testing_support::BareUser;
using testing_support::exists;
using testing_support::finish;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::start;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kStrace = "/usr/bin/strace";
constexpr long kRecord = static_cast<long>(kRecordSize);

void pause_ms(long ms) { testing_support::pause_us(ms * 1000); }

// A game directory lord/ with a player file, and the run's outputs beside.
struct Game {
  TempDir dir{testing_support::reachable_base()};  // for the runs as another user
  TempDir outputs;
  std::string players;                                // the player file as it is before the run
  std::vector<std::string> lord_names{"player.dat"};  // what lord/ holds besides lock files

  std::string lord() const { return dir / "lord"; }
  std::string player_file() const { return dir / "lord/player.dat"; }
  std::string out() const { return outputs / "run"; }

  explicit Game(int records, const std::string& tail = "") {
    ::mkdir(lord().c_str(), 0777);
    ::chmod(lord().c_str(), 0777);
    ::chmod(dir.path().c_str(), 0777);
    players = testing_support::player_file_bytes(static_cast<std::size_t>(records)) + tail;
    write_file(player_file(), players);
  }

  PlayerRecord record(int account) const {
    PlayerRecord r;
    std::copy_n(players.begin() + account * kRecord, kRecordSize, r.bytes.begin());
    return r;
  }

  // The player file after an import of `text` into `account`.
  std::string imported(int account, const std::string& text) const {
    PlayerRecord r = record(account);
    import_lines(MemorySource(text), "text", false).apply_to(r);
    std::string after = players;
    std::copy(r.bytes.begin(), r.bytes.end(), after.begin() + account * kRecord);
    return after;
  }

  testing_support::Finished run(std::vector<std::string> argv) const {
    return finish(start(argv, dir.path(), out()), 120000);
  }
  std::string err() const { return read_file(out() + ".err"); }

  // No lock file, no temporary file: only what the game and the runs keep.
  void expect_only(std::vector<std::string> names, const std::string& what) const {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(dir.path()), names) << what;
    EXPECT_EQ(list_dir(lord()), lord_names) << what;
  }
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A small tmpfs mounted on the game directory, filled up to its last block;
// the player file on it has a hole in its second page, under account 17.
// Empty, or why it could not be made.
std::string fill_small_disk(Game& game) {
  if (::mount("heroform-test", game.lord().c_str(), "tmpfs", 0, "size=64k") != 0) {
    return std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
  }
  const int fd = ::open(game.player_file().c_str(), O_RDWR | O_CREAT, 0666);
  // Pages 0 and 2 written, page 1 (bytes 4096 to 8191) a hole.
  game.players.assign(40 * kRecordSize, '\0');
  const std::string data = testing_support::player_file_bytes(40);
  std::copy_n(data.begin(), 4096, game.players.begin());
  std::copy(data.begin() + 8192, data.end(), game.players.begin() + 8192);
  if (fd < 0 || ::pwrite(fd, game.players.data(), 4096, 0) != 4096 ||
      ::pwrite(fd, game.players.data() + 8192, game.players.size() - 8192, 8192) !=
          static_cast<ssize_t>(game.players.size() - 8192)) {
    return "cannot lay out the player file";
  }
  ::close(fd);
  const int filler = ::open((game.lord() + "/filler").c_str(), O_WRONLY | O_CREAT, 0666);
  const std::string block(4096, 'f');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  game.lord_names = {"filler", "player.dat"};
  return "";
}

struct Limit {
  const char* name;
  int records;
  std::string tail;  // bytes after the last whole record
  // Prepares the game (and the text files); empty, or why the case is skipped.
  std::function<std::string(Game&)> setup;
  std::vector<std::string> wrapper;  // what the run is started under
  std::vector<std::string> args;     // heroform's own
  int exit_code;
  std::string err;
  bool player_changed;
  // What else the case checks afterwards.
  std::function<void(const Game&, const std::string& what)> also;
};

const std::string kChanges = "Name Limited\r\nGems 4321\r\nGoldInBank 123456789\r\n";

std::string with_changes(Game& g) {
  write_file(g.dir / "heroform.1", kChanges);
  return "";
}

// The check that heroform.2 holds the export of account 1 and kept the
// mode, owner and group of the file it replaced.
std::function<void(const Game&, const std::string&)> export_kept(mode_t mode, uid_t user,
                                                                 gid_t group) {
  return [=](const Game& g, const std::string& what) {
    struct stat st;
    ASSERT_EQ(::stat((g.dir / "heroform.2").c_str(), &st), 0) << what;
    EXPECT_EQ(st.st_mode & 07777, mode) << what;
    EXPECT_EQ(st.st_uid, user) << what;
    EXPECT_EQ(st.st_gid, group) << what;
    EXPECT_EQ(read_file(g.dir / "heroform.2"), format_text_form(1, g.record(1))) << what;
  };
}

TEST(Limits, FaultsAndLimitsKeepTheRecordWhole) {
  std::string no_other;  // why there is no other user, when there is none
  const std::vector<BareUser> others = testing_support::bare_users(1, &no_other);
  const BareUser other = others.empty() ? BareUser{} : others[0];
  const std::string sh = "/bin/bash";  // whose ulimit -f counts units of 1024 bytes
  const std::string limited = "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"";
  const std::string limited_default = "ulimit -f 1; exec \"$0\" \"$@\"";
  const std::string umask077 = "umask 077; exec \"$0\" \"$@\"";
  const Limit cases[] = {
      {"file-size limit across the record, SIGXFSZ ignored",
       6,
       "",
       with_changes,
       {sh, "-c", limited},
       {"W", "1", "4", "lord"},
       2,
       "heroform: lord/player.dat: record of account 4 unchanged: File too large\n",
       false,
       {}},
      {"file-size limit across the record, SIGXFSZ at its default",
       6,
       "",
       with_changes,
       {sh, "-c", limited_default},
       {"W", "1", "4", "lord"},
       2,
       "heroform: lord/player.dat: record of account 4 unchanged: File too large\n",
       false,
       {}},
      {"file-size limit beyond the record",
       6,
       "",
       with_changes,
       {sh, "-c", limited},
       {"W", "1", "3", "lord"},
       0,
       "",
       true,
       {}},
      {"full disk under a hole of the player file",
       0,
       "",
       [](Game& g) {
         const std::string why = fill_small_disk(g);
         return why.empty() ? with_changes(g) : why;
       },
       {},
       {"W", "1", "17", "lord"},
       2,
       "heroform: lord/player.dat: record of account 17 unchanged: No space left on device\n",
       false,
       {}},
      {"full disk, no reservation: the write stops part way and is undone",
       0,
       "",
       [](Game& g) {
#ifdef HEROFORM_SANITIZED
         (void)g;
         return std::string("LeakSanitizer does not work under strace");
#endif
         if (!exists(kStrace)) return std::string("strace is missing");
         const std::string why = fill_small_disk(g);
         return why.empty() ? with_changes(g) : why;
       },
       {kStrace, "-qq", "-o", "/dev/null", "-e", "inject=fallocate:error=EOPNOTSUPP"},
       {"W", "1", "17", "lord"},
       2,
       "heroform: lord/player.dat: record of account 17 unchanged: No space left on device\n",
       false,
       {}},
      {"full disk under a hole of the player file, --set of every account",
       0,
       "",
       [](Game& g) { return fill_small_disk(g); },
       {},
       {"--set", "Gems+=1", "--set", "Name=Limited", "--clamp", "lord", "all"},
       2,
       "heroform: lord/player.dat: records of accounts 0 to 39 unchanged: No space left on "
       "device\n",
       false,
       {}},
      {"full disk, no reservation: --set of every account stops part way and is undone",
       0,
       "",
       [](Game& g) {
#ifdef HEROFORM_SANITIZED
         (void)g;
         return std::string("LeakSanitizer does not work under strace");
#endif
         if (!exists(kStrace)) return std::string("strace is missing");
         return fill_small_disk(g);
       },
       {kStrace, "-qq", "-o", "/dev/null", "-e", "inject=fallocate:error=EOPNOTSUPP"},
       {"--set", "Gems+=1", "--set", "Name=Limited", "--clamp", "lord", "all"},
       2,
       "heroform: lord/player.dat: records of accounts 0 to 39 unchanged: No space left on "
       "device\n",
       false,
       {}},
      {"last record cut short: import into the last whole one",
       3,
       std::string(100, 'T'),
       with_changes,
       {},
       {"W", "1", "2", "lord"},
       0,
       "",
       true,
       {}},
      {"last record cut short: export of the last whole one",
       3,
       std::string(100, 'T'),
       [](Game&) { return std::string(); },
       {},
       {"R", "2", "2", "lord"},
       0,
       "",
       false,
       [](const Game& g, const std::string& what) {
         EXPECT_EQ(read_file(g.dir / "heroform.2"), format_text_form(2, g.record(2))) << what;
       }},
      {"last record cut short: import beyond the last whole one",
       3,
       std::string(100, 'T'),
       with_changes,
       {},
       {"W", "1", "3", "lord"},
       3,
       "heroform: lord/player.dat: no record for account 3: the file holds 3 records\n",
       false,
       {}},
      {"last record cut short: export beyond the last whole one",
       3,
       std::string(100, 'T'),
       [](Game&) { return std::string(); },
       {},
       {"R", "2", "3", "lord"},
       3,
       "heroform: lord/player.dat: no record for account 3: the file holds 3 records\n",
       false,
       {}},
      {"import without a text file, standard output a closed pipe",
       3,
       "",
       [](Game&) { return std::string(); },
       {"/bin/bash", "-c", "set -o pipefail; { sleep 0.5; exec \"$0\" \"$@\"; } | true"},
       {"W", "1", "0", "lord"},
       2,
       "heroform: heroform.1: No such file or directory\n",
       false,
       {}},
      {"export over a text file of mode 0664 under umask 077",
       3,
       "",
       [&](Game& g) {
         if (others.empty()) return no_other;
         write_file(g.dir / "heroform.2", "an older export\r\n");
         ::chmod((g.dir / "heroform.2").c_str(), 0664);
         return ::chown((g.dir / "heroform.2").c_str(), other.uid, other.gid) == 0
                    ? std::string()
                    : std::string("cannot give the text file away");
       },
       {sh, "-c", umask077},
       {"R", "2", "1", "lord"},
       0,
       "",
       false,
       export_kept(0664, other.uid, other.gid)},
      {"export over the run's own text file of mode 0600 under umask 022",
       3,
       "",
       [](Game& g) {
         write_file(g.dir / "heroform.2", "an older export\r\n");
         ::chmod((g.dir / "heroform.2").c_str(), 0600);
         return std::string();
       },
       {sh, "-c", "umask 022; exec \"$0\" \"$@\""},
       {"R", "2", "1", "lord"},
       0,
       "",
       false,
       export_kept(0600, ::geteuid(), ::getegid())},
      {"export by a user who may write the text file but not its directory",
       3,
       "",
       [&](Game& g) {
         if (others.empty()) return no_other;
         write_file(g.dir / "heroform.2", std::string(2000, 'o'));  // longer than the export
         ::chown((g.dir / "heroform.2").c_str(), other.uid, other.gid);
         ::chmod(g.dir.path().c_str(), 0555);
         return std::string();
       },
       testing_support::as_user(other),
       {"R", "2", "1", "lord"},
       0,
       "",
       false,
       [](const Game& g, const std::string& what) {
         EXPECT_EQ(read_file(g.dir / "heroform.2"), format_text_form(1, g.record(1))) << what;
         ::chmod(g.dir.path().c_str(), 0777);
       }},
  };
  for (const Limit& c : cases) {
    Game game(c.records, c.tail);
    if (const std::string why = c.setup(game); !why.empty()) {
      std::printf("limits: skipped \"%s\": %s\n", c.name, why.c_str());
      ::umount2(game.lord().c_str(), MNT_DETACH);
      continue;
    }
    const std::vector<std::string> names = list_dir(game.dir.path());
    const std::string text =
        exists(game.dir / "heroform.1") ? read_file(game.dir / "heroform.1") : "";
    // A run as another user starts a copy of heroform that the user can reach.
    const bool as_other = !others.empty() && c.wrapper == testing_support::as_user(other);
    const std::string program =
        as_other ? testing_support::reachable_copy(HEROFORM_BINARY) : HEROFORM_BINARY;
    const auto result = game.run(concat(concat(c.wrapper, {program}), c.args));
    const std::string what = c.name;
    EXPECT_FALSE(result.timed_out) << what;
    EXPECT_EQ(result.exit_code, c.exit_code) << what << ": " << game.err();
    EXPECT_EQ(game.err(), c.err) << what;
    const std::string now = read_file(game.player_file());
    // A changed player file is that of the import into the account of c.args[2].
    const std::string expected =
        c.player_changed ? game.imported(std::stoi(c.args[2]), text) : game.players;
    EXPECT_TRUE(now == expected) << what << ": the player file is not the "
                                 << (c.player_changed ? "new" : "old") << " one";
    if (c.also) c.also(game, what);
    std::vector<std::string> expected_names = names;
    if (c.args[0] == "R" && c.exit_code == 0 &&
        std::find(names.begin(), names.end(), "heroform.2") == names.end()) {
      expected_names.push_back("heroform.2");
    }
    game.expect_only(expected_names, what);
    ::umount2(game.lord().c_str(), MNT_DETACH);
  }
}

// A build under a directory of mode 0700, as a clone in a home directory
// is: another user cannot start that heroform (from a shell, as the tests'
// wrappers do), but starts its reachable copy, the same bytes, and runs as
// that bare uid and gid with no other group.
TEST(Limits, AnotherUserRunsAReachableCopyOfABuildInAPrivateDirectory) {
  std::string why;
  const std::vector<BareUser> users = testing_support::bare_users(1, &why);
  if (users.empty()) GTEST_SKIP() << why;
  const TempDir home;  // mode 0700, as mkdtemp makes it
  ::mkdir((home / "build").c_str(), 0755);
  const std::string built = home / "build/heroform";
  std::filesystem::copy_file(HEROFORM_BINARY, built);
  const std::string copy = testing_support::reachable_copy(built);
  EXPECT_EQ(testing_support::reachable_copy(built), copy) << "a second copy of one program";
  EXPECT_EQ(copy.rfind(home.path(), 0), std::string::npos) << copy;
  EXPECT_TRUE(read_file(copy) == read_file(built)) << "the copy is not the program";
  const auto as_user = [&](const std::string& script, const std::string& program) {
    std::vector<std::string> words = testing_support::as_user(users[0]);
    words.insert(words.end(), {"/bin/sh", "-c", script, program});
    return testing_support::run_program(words[0], {words.begin() + 1, words.end()}, "/");
  };
  const std::string version = "exec \"$0\" --version";
  EXPECT_EQ(as_user(version, built).exit_code, 126) << "the private build was reachable";
  const auto ran = as_user(version, copy);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out.rfind("heroform ", 0), 0u) << ran.out;
  const std::string ids = std::to_string(users[0].uid) + " " + std::to_string(users[0].gid) + " " +
                          std::to_string(users[0].gid) + "\n";
  EXPECT_EQ(as_user("echo $(id -u) $(id -g) $(id -G)", "").out, ids);
}

// Eight imports at once into one account, each setting other fields, where
// no lock file can be made: the record lock keeps them apart, so every
// value of every run that exited 0 is in the record. Each run is held 100
// ms before its write (strace's delay), so that without the record lock
// all eight would read the record before any wrote it.
TEST(Limits, EightImportsAtOnceWithoutALockFileKeepEveryValue) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes write calls of its own, which the delay would hit";
#endif
  if (!exists(kStrace))
    GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  const char* fields[] = {"Gems",    "GoldInBank", "HitPoints", "Strength",
                          "Defense", "Charm",      "Kids",      "Experience"};
  for (const bool directory_in_the_way : {true, false}) {
    std::string no_other;
    const std::vector<BareUser> others =
        directory_in_the_way ? std::vector<BareUser>{} : testing_support::bare_users(1, &no_other);
    if (!directory_in_the_way && others.empty()) GTEST_SKIP() << no_other;
    // The other user runs a copy of heroform that it can reach.
    const std::string program =
        directory_in_the_way ? HEROFORM_BINARY : testing_support::reachable_copy(HEROFORM_BINARY);
    Game game(4);
    const std::string what = directory_in_the_way ? "a directory in the lock file's place"
                                                  : "a game directory "
                                                    "the user may not write";
    if (directory_in_the_way) {
      ::mkdir((game.lord() + "/player.daX").c_str(), 0755);
      game.lord_names = {"player.daX", "player.dat"};
    } else {
      ::chmod(game.player_file().c_str(), 0666);
      ::chmod(game.lord().c_str(), 0555);
    }
    std::string all;  // every change of the eight
    std::vector<pid_t> runs;
    for (int n = 0; n < 8; ++n) {
      const std::string line = std::string(fields[n]) + " " + std::to_string(100 + n) + "\r\n";
      all += line;
      write_file(game.dir / ("heroform." + std::to_string(n + 1)), line);
    }
    for (int n = 0; n < 8; ++n) {
      std::vector<std::string> argv = {kStrace,
                                       "-qq",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "trace=pwrite64",
                                       "-e",
                                       "inject=pwrite64:delay_enter=100000",
                                       program,
                                       "W",
                                       std::to_string(n + 1),
                                       "2",
                                       "lord"};
      if (!directory_in_the_way) argv = concat(testing_support::as_user(others[0]), argv);
      runs.push_back(start(argv, game.dir.path(), game.out() + std::to_string(n)));
    }
    for (int n = 0; n < 8; ++n) {
      const auto end = finish(runs[static_cast<std::size_t>(n)]);
      const std::string err = read_file(game.out() + std::to_string(n) + ".err");
      EXPECT_EQ(end.exit_code, 0) << what << ", run " << n << ": " << err;
      EXPECT_EQ(err.rfind("heroform: warning: cannot create lock file lord/player.daX: ", 0), 0u)
          << what << ": " << err;
    }
    EXPECT_TRUE(read_file(game.player_file()) == game.imported(2, all))
        << what << ": a value of a run that exited 0 is not in the record";
    std::vector<std::string> names = {"lord"};
    for (int n = 1; n <= 8; ++n) names.push_back("heroform." + std::to_string(n));
    game.expect_only(names, what);
    ::chmod(game.lord().c_str(), 0777);
  }
}

// The process that strace started (the traced run).
pid_t traced(pid_t strace) {
  const std::string children =
      "/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children";
  for (int waited = 0; waited < 10000; ++waited) {
    std::ifstream in(children);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    pause_ms(1);
  }
  return 0;
}

// Whether lord/ or the game directory holds a name beginning with `prefix`.
bool any_named(const Game& game, const std::string& dir, const std::string& prefix) {
  for (const std::string& name : list_dir(dir)) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  (void)game;
  return false;
}

// Every signal that others send to end a process, sent to a run held inside
// its hold (the record's write in mode W, under the lock file; the text
// file's write in mode R, with the temporary file there): the work is
// finished whole, the lock file and the temporary file are gone, and then
// the signal takes effect, but for the import, whose write is its change:
// it ends with 0 and says so. SIGPIPE and SIGXFSZ end nothing: the run
// finishes with 0.
TEST(Limits, EverySignalInsideAHoldTakesEffectAfterIt) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime makes write calls of its own, which the delay would hit";
#endif
  if (!exists(kStrace))
    GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's core would be a file left behind
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGTERM};
  for (const bool write : {false, true}) {
    for (const int sig : signals) {
      Game game(4);
      if (write) write_file(game.dir / "heroform.1", kChanges);
      // The record's write in W; in R the text file's, after the lock file's mark.
      const std::string call = write ? "pwrite64" : "write";
      const std::string when = write ? "1" : "2";
      const pid_t pid = start({kStrace, "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                               "inject=" + call + ":delay_enter=300000:when=" + when,
                               HEROFORM_BINARY, write ? "W" : "R", write ? "1" : "2", "3", "lord"},
                              game.dir.path(), game.out());
      const std::string dir = write ? game.lord() : game.dir.path();
      const std::string marker = write ? "player.daX" : "heroform.2.tmp";
      for (int waited = 0; waited < 10000 && !any_named(game, dir, marker); ++waited) {
        pause_ms(1);
      }
      pause_ms(20);
      const pid_t run = traced(pid);
      ASSERT_GT(run, 0) << "the run ended before its signal";
      ::kill(run, sig);
      const std::string what = std::string(write ? "W" : "R") + " " + strsignal(sig);
      // SIGPIPE and SIGXFSZ end nothing; in W the record's write is the
      // change, which a signal in it lets complete, ending with 0.
      const bool ends = sig != SIGPIPE && sig != SIGXFSZ;
      EXPECT_EQ(finish(pid).exit_code, ends && !write ? 128 + sig : 0)
          << what << ": " << game.err();
      EXPECT_EQ(game.err(), ends && write ? "heroform: interrupted after the change was made; the "
                                            "change is complete\n"
                                          : "")
          << what;
      if (write) {
        EXPECT_TRUE(read_file(game.player_file()) == game.imported(3, kChanges)) << what;
        game.expect_only({"heroform.1", "lord"}, what);
      } else {
        EXPECT_EQ(read_file(game.dir / "heroform.2"), format_text_form(3, game.record(3))) << what;
        EXPECT_TRUE(read_file(game.player_file()) == game.players) << what;
        game.expect_only({"heroform.2", "lord"}, what);
      }
    }
  }
}

// Another program holding a lock of the record's range (or of the whole
// text file), started and ready.
struct Locker {
  pid_t pid;
  // `tag` names its output beside the run's, one for each locker.
  Locker(const Game& game, const std::string& file, long offset, long length, const char* kind,
         const std::string& tag = "-locker")
      : pid(start({RANGE_LOCKER, file, std::to_string(offset), std::to_string(length), kind},
                  game.dir.path(), game.out() + tag)) {
    for (int waited = 0; waited < 10000; ++waited) {
      if (exists(game.out() + tag + ".out") && read_file(game.out() + tag + ".out") == "locked\n")
        return;
      pause_ms(1);
    }
    ADD_FAILURE() << "the locker did not lock";
  }
  void release() {
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    finish(pid);
    pid = 0;
  }
  ~Locker() { release(); }
};

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A run waits for another program's lock of its record (or text file), and
// goes on once it is given back; a lock of another record does not stop it.
TEST(Limits, AnotherProgramsRecordLockIsWaitedFor) {
  struct Case {
    const char* name;
    const char* lock_file;  // below the game directory
    long offset, length;
    const char* kind;
    std::vector<std::string> args;
  } cases[] = {
      {"export, the record write-locked",
       "lord/player.dat",
       2 * kRecord,
       kRecord,
       "w",
       {"R", "2", "2", "lord"}},
      {"import, the record read-locked",
       "lord/player.dat",
       2 * kRecord,
       kRecord,
       "r",
       {"W", "1", "2", "lord"}},
      {"import, the text file write-locked", "heroform.1", 0, 0, "w", {"W", "1", "2", "lord"}},
  };
  for (const Case& c : cases) {
    Game game(4);
    write_file(game.dir / "heroform.1", kChanges);
    Locker locker(game, game.dir / c.lock_file, c.offset, c.length, c.kind);
    const pid_t pid = start(concat({HEROFORM_BINARY}, c.args), game.dir.path(), game.out());
    pause_ms(300);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << c.name << ": did not wait";
    locker.release();
    EXPECT_EQ(finish(pid).exit_code, 0) << c.name << ": " << game.err();
    EXPECT_EQ(game.err(), "") << c.name;
    const bool import = c.args[0] == "W";
    EXPECT_TRUE(read_file(game.player_file()) ==
                (import ? game.imported(2, kChanges) : game.players))
        << c.name;
    game.expect_only(import ? std::vector<std::string>{"heroform.1", "lord"}
                            : std::vector<std::string>{"heroform.1", "heroform.2", "lord"},
                     c.name);
  }
  Game game(4);
  write_file(game.dir / "heroform.1", kChanges);
  Locker other(game, game.player_file(), 1 * kRecord, kRecord, "w");
  const auto end = game.run({HEROFORM_BINARY, "W", "1", "2", "lord"});
  EXPECT_EQ(end.exit_code, 0) << "a lock of another record: " << game.err();
  EXPECT_TRUE(read_file(game.player_file()) == game.imported(2, kChanges));
}

// A lock that is not given back: after 10 s the run gives up, exit 2,
// nothing changed, no lock file left.
TEST(Limits, ARecordLockNeverGivenBackEndsTheRunAfterTenSeconds) {
  Game game(4);
  write_file(game.dir / "heroform.1", kChanges);
  Locker locker(game, game.player_file(), 2 * kRecord, kRecord, "w");
  const auto begin = Clock::now();
  const auto end = game.run({HEROFORM_BINARY, "W", "1", "2", "lord"});
  const long took = ms_since(begin);
  EXPECT_EQ(end.exit_code, kExitHeld);
  EXPECT_EQ(game.err(),
            "heroform: lord/player.dat: record of account 2: locked by another program (process " +
                std::to_string(locker.pid) + "); gave up after 10 s\n");
  EXPECT_GE(took, 10000);
  EXPECT_LT(took, 100000);
  EXPECT_TRUE(read_file(game.player_file()) == game.players);
  game.expect_only({"heroform.1", "lord"}, "gave up");
  std::printf("limits: gave up on another program's record lock after %ld ms\n", took);
}

// An ending signal sent while a run waits for a record lock (its lock file
// given back meanwhile) ends the wait at once; no lock file is left,
// nothing changed, and the signal ends the run.
TEST(Limits, AnEndingSignalEndsTheWaitForARecordLock) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    Game game(4);
    write_file(game.dir / "heroform.1", kChanges);
    Locker locker(game, game.player_file(), 2 * kRecord, kRecord, "w");
    const pid_t pid = start({HEROFORM_BINARY, "W", "1", "2", "lord"}, game.dir.path(), game.out());
    pause_ms(1000);  // the run waits for the record by then
    const auto sent = Clock::now();
    ::kill(pid, sig);
    const auto end = finish(pid);
    const long took = ms_since(sent);
    const std::string what = strsignal(sig);
    EXPECT_EQ(end.exit_code, 128 + sig) << what << ": " << game.err();
    EXPECT_LT(took, 1000) << what;
    EXPECT_EQ(game.err(), "") << what;
    EXPECT_TRUE(read_file(game.player_file()) == game.players) << what;
    game.expect_only({"heroform.1", "lord"}, what);
    std::printf("limits: %s ended the wait for a record lock in %ld ms\n", what.c_str(), took);
  }
}

}  // namespace

// A queue of runs behind the game's lock of one record, for the whole
// test: each run waits at most --timeout for the lock file, from its first
// look across every hand-over between the runs before it, and at most
// --timeout again for the record once it holds the lock file. Each ends
// with exit 2 and one line that names what it gave up on, nothing changed.
TEST(Limits, EveryWaitInAQueueBehindARecordLockKeepsItsBound) {
  constexpr int kRuns = 6;
  constexpr long kTimeoutMs = 2000;
  Game game(4);
  Locker game_lock(game, game.player_file(), 2 * kRecord, kRecord, "w");
  // The store names the record, or the span of records, it locks.
  const std::string record_held = "locked by another program (process " +
                                  std::to_string(game_lock.pid) + "); gave up after 2 s\n";
  const auto record_refused = [&record_held](const std::string& err) {
    return err.starts_with("heroform: lord/player.dat: record") && err.ends_with(record_held) &&
           err.find('\n') == err.size() - 1;
  };
  const std::string lock_refused =
      "heroform: lord/player.daX: lock file in use; gave up after 2 s; nothing changed\n";
  testing_support::StartGate gate;
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(gate.start({HEROFORM_BINARY, "--timeout", "2", "--set", "Gems+=1", "lord", "2"},
                              game.dir.path(), game.out() + std::to_string(i)));
  }
  const auto begin = Clock::now();
  gate.open();
  int gave_up_on_the_record = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto end = finish(runs[static_cast<std::size_t>(i)], 60000);
    const long took = ms_since(begin);
    const std::string out = game.out() + std::to_string(i);
    const std::string err = read_file(out + ".err");
    EXPECT_EQ(end.exit_code, kExitHeld) << err;
    EXPECT_EQ(read_file(out + ".out"), "");
    EXPECT_TRUE(record_refused(err) || err == lock_refused) << err;
    if (record_refused(err)) ++gave_up_on_the_record;
    // Waited for when the test reaps it: at most both bounds and a second.
    EXPECT_LT(took, 2 * kTimeoutMs + 1000) << "run " << i << ": " << err;
  }
  EXPECT_GE(gave_up_on_the_record, 1);
  EXPECT_TRUE(read_file(game.player_file()) == game.players);
  game.expect_only({"lord"}, "a queue that gave up");
}

// --timeout 0 against the game's lock of the record: no wait at all.
TEST(Limits, TimeoutZeroDoesNotWaitForARecordLock) {
  Game game(4);
  Locker game_lock(game, game.player_file(), 2 * kRecord, kRecord, "w");
  const auto begin = Clock::now();
  const auto end = game.run({HEROFORM_BINARY, "--timeout", "0", "R", "1", "2", "lord"});
  const long took = ms_since(begin);
  EXPECT_EQ(end.exit_code, kExitHeld);
  EXPECT_EQ(game.err(),
            "heroform: lord/player.dat: record of account 2: locked by another program (process " +
                std::to_string(game_lock.pid) + "); not waited for (--timeout 0)\n");
  EXPECT_LT(took, 1000);
  EXPECT_TRUE(read_file(game.player_file()) == game.players);
  game.expect_only({"lord"}, "not waited for");
}

// --check and --restore wait for a writer's record lock within the run's
// bound too: --timeout 0 gives up at once, with exit 4 and nothing changed.
TEST(Limits, TimeoutZeroBoundsTheCheckAndTheRestore) {
  Game game(4);
  write_file(game.dir.path() + "/backup.dat", game.players);
  const struct {
    const char* what;
    std::string locked;  // the file the other program write-locks a record of
    std::vector<std::string> args;
  } cases[] = {
      {"check", game.player_file(), {"--check", "lord"}},
      {"restore", game.dir.path() + "/backup.dat", {"--restore", "backup.dat", "lord", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Locker other(game, c.locked, 2 * kRecord, kRecord, "w", std::string("-locker-") + c.what);
    std::vector<std::string> args = {HEROFORM_BINARY, "--timeout", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto begin = Clock::now();
    const auto end = game.run(args);
    EXPECT_EQ(end.exit_code, kExitHeld) << game.err();
    EXPECT_NE(game.err().find("not waited for (--timeout 0)"), std::string::npos) << game.err();
    EXPECT_LT(ms_since(begin), 1000);
    EXPECT_TRUE(read_file(game.player_file()) == game.players);
  }
}

// A span of records, two of them locked by two programs: the give-up names
// the first record held and the process that holds it, whichever lock the
// system lists first.
TEST(Limits, TheGiveUpNamesTheFirstRecordHeldAndItsHolder) {
  Game game(6);
  Locker later(game, game.player_file(), 4 * kRecord, kRecord, "w", "-later");
  Locker first(game, game.player_file(), 2 * kRecord, kRecord, "w", "-first");
  const auto end = game.run({HEROFORM_BINARY, "--timeout", "0", "--set", "Gems+=1", "lord", "1-5"});
  EXPECT_EQ(end.exit_code, kExitHeld);
  const std::string err = game.err();
  const std::string held = ": record of account 2 locked by another program (process " +
                           std::to_string(first.pid) + "); not waited for (--timeout 0)\n";
  EXPECT_TRUE(err.starts_with("heroform: lord/player.dat: record") && err.ends_with(held) &&
              err.find('\n') == err.size() - 1)
      << err;
  EXPECT_TRUE(read_file(game.player_file()) == game.players);
  game.expect_only({"lord"}, "not waited for");
}
