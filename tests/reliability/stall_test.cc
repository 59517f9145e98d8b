// Stalled, stopped, killed and foreign holders of the player lock, each a
// row of real processes: heroform runs held inside their work by strace's
// delay injection, an flock on the lock file, another user's lock file of
// mode 0600, dotlockfile's lock. Every row checks the promises themselves:
// every run that exited 0 has its value in the record at the end, a run
// that said "nothing changed" changed nothing, the rest of the file is as
// it was, no lock file or temporary file of heroform is left, another
// party's lock survives, and a waiting run ends within a second of SIGTERM.
// The other users are bare ids (no account is made for them) running a
// copy of heroform that they can reach.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "record/record_patch.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/text_form.h"

namespace {

using testing_support::BareUser;
using testing_support::exists;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr int kAccounts = 4;
constexpr int kAccount = 2;
constexpr const char* kStrace = "/usr/bin/strace";

std::int64_t now_ms() { return testing_support::clock_us() / 1000; }

void sleep_ms(int ms) { testing_support::pause_us(std::int64_t{ms} * 1000); }

bool wait_for(const std::function<bool()>& ready, int limit_ms = 10000) {
  const std::int64_t end = now_ms() + limit_ms;
  while (!ready()) {
    if (now_ms() > end) return false;
    sleep_ms(1);
  }
  return true;
}

// The exit code of `pid` once it ends within `limit_ms` (or 128 + the
// signal), -1 while it still runs then.
int exit_within(pid_t pid, int limit_ms) {
  const std::int64_t end = now_ms() + limit_ms;
  for (;;) {
    if (const int code = testing_support::exit_code_if_ended(pid); code >= 0) return code;
    if (now_ms() > end) return -1;
    sleep_ms(1);
  }
}

// One heroform import of the row: the field it sets and how it ended.
struct Run {
  std::string key;
  int value = 0;
  pid_t pid = -1;
  std::string out;  // its output files, without .out/.err
  int exit_code = -1;
};

// A game directory and a directory of text files, the runs of a row, and
// another party's lock file that must survive.
struct Scene {
  TempDir root{testing_support::reachable_base()};
  std::string game = root / "lord";
  std::string nodes = root / "nodes";
  std::string players = testing_support::player_file_bytes(kAccounts);
  std::deque<Run> runs;      // a deque: a Run& stays valid as runs are added
  bool others_lock = false;  // another party's player.daX must be there at the end
  std::string others_lock_bytes;
  std::vector<std::string> notes;
  std::string program = HEROFORM_BINARY;  // the heroform that the runs start

  Scene() {
    ::chmod(root.path().c_str(), 0755);  // for the test users
    ::mkdir(game.c_str(), 0777);
    ::mkdir(nodes.c_str(), 0777);
    ::chmod(game.c_str(), 0777);
    ::chmod(nodes.c_str(), 0777);
    write_file(game + "/player.dat", players);
    ::chmod((game + "/player.dat").c_str(), 0666);
  }

  std::string lock() const { return game + "/player.daX"; }

  // Starts an import that sets `key` to a value of its own, run through
  // `prefix` (strace, setpriv, a shell), if any.
  Run& start(const std::string& key, const std::vector<std::string>& prefix = {}) {
    Run run;
    run.key = key;
    run.value = 1000 + static_cast<int>(runs.size());
    const std::string node = std::to_string(10 * (runs.size() + 1));  // a text lock of its own
    const std::string text = nodes + "/heroform." + node;
    write_file(text, key + " " + std::to_string(run.value) + "\r\n");
    ::chmod(text.c_str(), 0644);
    std::vector<std::string> argv = prefix;
    for (const std::string& arg :
         {program, std::string("W"), node, std::to_string(kAccount), game}) {
      argv.push_back(arg);
    }
    run.out = root / ("run" + std::to_string(runs.size()));
    run.pid = testing_support::start(argv, nodes, run.out);
    runs.push_back(run);
    return runs.back();
  }

  void finish_all() {
    for (Run& run : runs) {
      if (run.exit_code < 0) run.exit_code = testing_support::finish(run.pid, 120000).exit_code;
    }
  }
  std::string err(const Run& run) const { return read_file(run.out + ".err"); }
};

// The promises, after every run of the row has ended: the record holds the
// value of every run that exited 0 and of no other run; every other byte
// of the file is as it was; a run that failed said that nothing changed;
// only the data files, and another party's lock, are left.
void check_promises(const Scene& scene) {
  const std::string now = read_file(scene.game + "/player.dat");
  PlayerRecord want;
  std::copy_n(scene.players.begin() + kAccount * kRecordSize, kRecordSize, want.bytes.begin());
  for (const Run& run : scene.runs) {
    if (run.exit_code == 0) {
      const std::string line = run.key + " " + std::to_string(run.value);
      import_lines(MemorySource(line), "line", false).apply_to(want);
    } else if (run.exit_code == 2) {
      EXPECT_NE(scene.err(run).find("nothing changed"), std::string::npos) << scene.err(run);
    }
  }
  std::string expected = scene.players;
  expected.replace(kAccount * kRecordSize, kRecordSize, testing_support::record_bytes(want));
  EXPECT_EQ(now, expected) << "a value of a run that exited 0 is missing, or another is there";

  std::vector<std::string> game_files{"player.dat"};
  if (scene.others_lock) {
    game_files = {"player.daX", "player.dat"};
    EXPECT_EQ(read_file(scene.lock()), scene.others_lock_bytes) << "another party's lock changed";
  }
  EXPECT_EQ(list_dir(scene.game), game_files);
  for (const std::string& name : list_dir(scene.nodes)) {
    EXPECT_EQ(name.find_first_not_of("0123456789", 9), std::string::npos)
        << "left behind: " << name;
  }
}

// Whether a holder's record lock is on the file `path` (its proof of life).
bool record_locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

bool have(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

// Under strace, which holds `call` back for `ms` at its entry (with no leak
// check in a sanitized build: it cannot work under ptrace).
std::vector<std::string> stalled(const std::string& call, int ms) {
  const std::string delay = "inject=" + call + ":delay_enter=" + std::to_string(ms * 1000);
  return {"/usr/bin/env",
          "ASAN_OPTIONS=detect_leaks=0",
          kStrace,
          "-qq",
          "-f",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + call,
          "-e",
          delay};
}

// A holder stalled 4 s in its write or in the sync after it, while two more
// runs come: they wait for the live holder rather than take its lock over
// after 3 s, and no value is lost.
void stalled_holder(Scene& scene, const std::string& call) {
  scene.start("Defense", stalled(call, 4000));
  ASSERT_TRUE(wait_for([&] { return exists(scene.lock()); })) << "the holder never took the lock";
  sleep_ms(200);
  const std::int64_t start = now_ms();
  scene.start("Strength");
  sleep_ms(50);
  scene.start("Charm");
  scene.finish_all();
  const std::int64_t took = now_ms() - start;
  for (const Run& run : scene.runs) {
    EXPECT_EQ(run.exit_code, 0) << scene.err(run);
    EXPECT_EQ(scene.err(run), "") << "the holder's lock was taken over";
  }
  EXPECT_GE(took, 3000) << "the waiters did not wait for the stalled holder";
  scene.notes.push_back("holder stalled 4 s in " + call + ": the two waiters were done after " +
                        std::to_string(took) + " ms");
}

// A stopped holder (SIGSTOP for 4 s, then SIGCONT): the same.
void stopped_holder(Scene& scene) {
  Run& holder = scene.start("Defense", stalled("fsync", 300));
  // Stopped once it holds its lock (stopped between making the lock file
  // and locking it, it would show no proof of life).
  ASSERT_TRUE(wait_for([&] { return record_locked(scene.lock()); }));
  ::kill(-holder.pid, SIGSTOP);
  const std::int64_t start = now_ms();
  scene.start("Strength");
  scene.start("Charm");
  sleep_ms(4000);
  ::kill(-holder.pid, SIGCONT);
  scene.finish_all();
  for (const Run& run : scene.runs) EXPECT_EQ(run.exit_code, 0) << scene.err(run);
  scene.notes.push_back("holder stopped 4 s: the waiters were done after " +
                        std::to_string(now_ms() - start) + " ms");
}

// An flock on the lock file, a sysop's way to hold it, is a live holder.
// The waiting run does not block in a lock call: SIGTERM ends it within a
// second, also once it is past the 3 s of a stale lock, and nothing changed.
void flocked_lock(Scene& scene) {
  if (!have("/usr/bin/flock")) GTEST_SKIP() << "flock(1) is missing (util-linux)";
  const pid_t holder = testing_support::start({"/usr/bin/flock", scene.lock(), "sleep", "20"},
                                              scene.root.path(), scene.root / "flock");
  ASSERT_TRUE(wait_for([&] { return exists(scene.lock()); }));
  sleep_ms(100);
  scene.others_lock = true;
  Run& run = scene.start("Level");
  sleep_ms(4000);
  EXPECT_EQ(exit_within(run.pid, 0), -1) << "the run did not wait for the flock's holder";
  const std::int64_t sent = now_ms();
  ::kill(run.pid, SIGTERM);
  run.exit_code = exit_within(run.pid, 10000);
  const std::int64_t took = now_ms() - sent;
  EXPECT_EQ(run.exit_code, 128 + SIGTERM);
  EXPECT_LT(took, 1000) << "SIGTERM took " << took << " ms to end the waiting run";
  EXPECT_EQ(scene.err(run), "");
  scene.notes.push_back("flock(1) holding the lock file: SIGTERM at 4 s ended the waiting run in " +
                        std::to_string(took) + " ms");
  check_promises(scene);
  ::kill(-holder, SIGKILL);
  testing_support::finish(holder);
  ::unlink(scene.lock().c_str());
  scene.others_lock = false;
}

// A run killed in its work (SIGKILL, before its write) leaves its lock file,
// marked as heroform's, without proof of life: the next run takes it over
// at its first look.
void crashed_holder(Scene& scene) {
  Run& dead = scene.start("Defense", stalled("pwrite64", 20000));
  ASSERT_TRUE(wait_for([&] { return exists(scene.lock()); }));
  sleep_ms(300);  // into its write's delay
  ::kill(-dead.pid, SIGKILL);
  dead.exit_code = testing_support::finish(dead.pid).exit_code;
  ASSERT_TRUE(exists(scene.lock())) << "the killed run's lock file is gone";
  const std::int64_t start = now_ms();
  Run& next = scene.start("Strength");
  scene.finish_all();
  const std::int64_t took = now_ms() - start;
  EXPECT_EQ(next.exit_code, 0) << scene.err(next);
  EXPECT_EQ(scene.err(next), "heroform: warning: lock file " + scene.lock() +
                                 " was left behind by a run that is gone; taken over\n");
  EXPECT_LT(took, 2000) << "the dead run's marked lock file was waited for";
  scene.notes.push_back("killed holder's lock taken over after " + std::to_string(took) + " ms");
}

// While the holder stalls, someone deletes its lock file and dotlockfile
// takes the lock. The holder's release leaves dotlockfile's lock in place
// and says so; a holder that had not written yet writes nothing.
void lock_taken_away(Scene& scene, const std::string& call, bool writes) {
  const std::string dotlockfile = "/usr/bin/dotlockfile";
  if (!have(dotlockfile)) GTEST_SKIP() << "dotlockfile is missing (liblockfile-bin)";
  Run& holder = scene.start("Defense", stalled(call, 2000));
  ASSERT_TRUE(wait_for([&] { return exists(scene.lock()); }));
  sleep_ms(300);
  ASSERT_EQ(::unlink(scene.lock().c_str()), 0);
  const auto taken =
      testing_support::run_program(dotlockfile, {"-l", "-r", "0", scene.lock()}, scene.game);
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  scene.others_lock = true;
  scene.others_lock_bytes = read_file(scene.lock());
  scene.finish_all();
  const std::string taken_over = "heroform: warning: lock file " + scene.game +
                                 "/player.daX was taken over by another party " +
                                 "during the run; left as it is\n";
  if (writes) {
    EXPECT_EQ(holder.exit_code, 0);
    EXPECT_EQ(scene.err(holder), taken_over);
  } else {
    EXPECT_EQ(holder.exit_code, 2);
    EXPECT_EQ(scene.err(holder), "heroform: " + scene.game +
                                     "/player.daX: lock file taken over by another party; "
                                     "nothing changed\n");
  }
  check_promises(scene);
  EXPECT_EQ(testing_support::run_program(dotlockfile, {"-u", scene.lock()}, scene.game).exit_code,
            0);
  scene.others_lock = false;
}

// As `user`, with `umask`.
std::vector<std::string> as_node(const BareUser& user, const std::string& umask = "077") {
  std::vector<std::string> words = testing_support::as_user(user);
  words.insert(words.end(), {"/bin/sh", "-c", "umask " + umask + "; exec \"$@\"", "sh"});
  return words;
}

// The game directory and player file, of the node users' group; the runs
// start a copy of heroform that the node users can reach.
void share_with_group(Scene& scene, gid_t group) {
  ::chmod(scene.game.c_str(), 0770);
  ::chmod((scene.game + "/player.dat").c_str(), 0660);
  ASSERT_EQ(::chown(scene.game.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chown((scene.game + "/player.dat").c_str(), static_cast<uid_t>(-1), group), 0);
  scene.program = testing_support::reachable_copy(HEROFORM_BINARY);
}

// One node user's run stalls 4 s in its write, holding a lock file of mode
// 0644 (umask 022) that the other user may read but not write: the other
// user's runs still see its proof of life and wait, and no value is lost.
void stalled_holder_of_another_user(Scene& scene) {
  std::string why;
  const std::vector<BareUser> users = testing_support::bare_users(2, &why);
  if (users.empty()) GTEST_SKIP() << why;
  share_with_group(scene, users[0].gid);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> holder = stalled("pwrite64", 4000);
  for (const std::string& arg : as_node(users[0], "022")) holder.push_back(arg);
  scene.start("Defense", holder);
  ASSERT_TRUE(wait_for([&] { return exists(scene.lock()); }));
  sleep_ms(200);
  const std::int64_t start = now_ms();
  scene.start("Strength", as_node(users[1], "022"));
  scene.start("Charm", as_node(users[1], "022"));
  scene.finish_all();
  for (const Run& run : scene.runs) {
    EXPECT_EQ(run.exit_code, 0) << scene.err(run);
    EXPECT_EQ(scene.err(run), "") << "the holder's lock was taken over";
  }
  scene.notes.push_back("another user's holder stalled 4 s: the waiters were done after " +
                        std::to_string(now_ms() - start) + " ms");
}

// A lock file of mode 0600 left behind by one node user, taken over by
// several runs of both users at once, a few milliseconds apart: the user
// who cannot open it and the one who can serialise on the player file's
// take-over byte; no two hold the lock at once, so no value is lost.
void stale_lock_of_another_user(Scene& scene) {
  std::string why;
  const std::vector<BareUser> users = testing_support::bare_users(2, &why);
  if (users.empty()) GTEST_SKIP() << why;
  share_with_group(scene, users[0].gid);
  if (::testing::Test::HasFatalFailure()) return;
  std::vector<std::string> leave = testing_support::as_user(users[0]);
  leave.insert(leave.end(), {"/bin/sh", "-c", "umask 077; : >" + scene.lock()});
  const auto left =
      testing_support::run_program(leave[0], {leave.begin() + 1, leave.end()}, scene.root.path());
  ASSERT_EQ(left.exit_code, 0) << left.err;
  struct stat st;
  ASSERT_EQ(::stat(scene.lock().c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0600u);
  const char* keys[] = {"Defense", "Strength", "Charm", "Level", "Gems", "Kids"};
  const std::int64_t start = now_ms();
  for (int i = 0; i < 6; ++i) {
    scene.start(keys[i], as_node(users[i % 3 == 0 ? 0 : 1]));
    sleep_ms(3);
  }
  scene.finish_all();
  for (const Run& run : scene.runs) EXPECT_EQ(run.exit_code, 0) << scene.err(run);
  scene.notes.push_back("another user's 0600 lock, 6 takers of 2 users: all done after " +
                        std::to_string(now_ms() - start) + " ms");
}

struct Row {
  const char* name;
  std::function<void(Scene&)> scene;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"HolderStalledInSync", [](Scene& s) { stalled_holder(s, "fsync"); }},
    {"HolderStalledInWrite", [](Scene& s) { stalled_holder(s, "pwrite64"); }},
    {"HolderStopped", stopped_holder},
    {"LockFileHeldWithFlock", flocked_lock},
    {"HolderKilled", crashed_holder},
    {"LockTakenAwayAfterTheWrite", [](Scene& s) { lock_taken_away(s, "fsync", true); }},
    {"LockTakenAwayBeforeTheWrite", [](Scene& s) { lock_taken_away(s, "pread64", false); }},
    {"StaleLockOfAnotherUser", stale_lock_of_another_user},
    {"HolderOfAnotherUserStalled", stalled_holder_of_another_user},
};

class Stall : public ::testing::TestWithParam<Row> {};

TEST_P(Stall, EveryRunThatSaysItSucceededDidItsJobAndUndidNobodyElses) {
  if (!have(kStrace)) GTEST_SKIP() << "strace is missing (tools/install-deps.sh test installs it)";
  Scene scene;
  GetParam().scene(scene);
  if (HasFatalFailure() || IsSkipped()) return;
  scene.finish_all();
  check_promises(scene);
  for (const std::string& note : scene.notes) std::printf("%s\n", note.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, Stall, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
