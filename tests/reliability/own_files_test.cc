// heroform deletes, cuts or writes only the files the job names and the
// lock files it made: a table of real runs, one row for each way a name can
// lead to a file that is not the job's (the player file or a lock file
// reached through the text file's name, a lock file that is the data file,
// a user's file whose name folds onto a lock's), and for each wait that
// must end (a lock file that keeps changing, a take-over that runs out of
// descriptors). Every row checks the exit code, standard error, every
// entry and byte of the directory afterwards, and the run's wall time.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/key_index.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using namespace testing_support;

const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kStrace = "/usr/bin/strace";
const std::string kPrlimit = "/usr/bin/prlimit";
const std::string kShell = "/bin/sh";

// What a row needs beyond a laid-out directory: links, a peer process
// (its pid, ended after the run), or a reason to skip.
struct Scene {
  std::string skip;
  pid_t peer = -1;
};

struct Row {
  std::string name;
  Tree before;
  std::function<Scene(const std::string& dir)> set_up;  // after `before` is laid out
  std::vector<std::string> prefix;                      // prlimit, setpriv: run through these
  std::string cwd;                                      // below the directory
  std::vector<std::string> args;                        // "%D": the directory
  int exit_code;
  std::string err;  // "%D": the directory
  Tree after;
  double min_seconds;
  double max_seconds;
  // A file that a peer appends "x\n" to while the run waits: its content is
  // checked to be nothing else, its own length unknown.
  std::string appended = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string replaced(std::string text, const std::string& dir) {
  for (std::size_t at = 0; (at = text.find("%D", at)) != std::string::npos; at += dir.size()) {
    text.replace(at, 2, dir);
  }
  return text;
}

void link_or_fail(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) throw std::runtime_error("link " + to);
}

void symlink_or_fail(const std::string& target, const std::string& at) {
  if (::symlink(target.c_str(), at.c_str()) != 0) throw std::runtime_error("symlink " + at);
}

// Waits until `path` exists (a peer has made it), for at most 5 s.
bool appears(const std::string& path) {
  for (int i = 0; i < 500 && !exists(path); ++i) pause_us(10000);
  return exists(path);
}

// Whether `program` can be run by the bare uid 5001 (a clone under a home
// of mode 0700 cannot).
std::string other_user_cannot_run(const std::string& program) {
  if (::geteuid() != 0) return "not root: no other user to run as";
  if (!exists(kSetpriv)) return "setpriv is missing (util-linux)";
  const RunResult r = run_program(
      kSetpriv, {"--reuid=5001", "--regid=5001", "--clear-groups", "test", "-x", program}, "/");
  return r.exit_code == 0 ? "" : "uid 5001 cannot run " + program;
}

std::vector<Row> rows() {
  const std::string players = sound_file(3);
  const Tree game = {{"lord/", ""}, {"lord/PLAYER.DAT", players}, {"node/", ""}};
  const std::string export1 = format_text_form(1, sound_record(1));
  // Record 0 with Kids made 4 (two bytes).
  std::string kids_4 = players;
  kids_4.replace(field_named("Kids").pos, 2, "\x04\x00", 2);
  const auto refused_as_player = [&](const std::string& name, const std::string& player) {
    return "heroform: " + name + ": is the player file " + player + "\n";
  };
  const auto none = [](const std::string&) { return Scene{}; };
  const auto hard_link_text = [](const std::string& dir) {
    link_or_fail(dir + "/lord/PLAYER.DAT", dir + "/node/heroform.1");
    return Scene{};
  };
  const std::string self_link_text = "heroform.1@";  // the snapshot's name of a link
  std::vector<Row> table = {
      // The text file is the player file, by any name: refused before
      // anything is opened, the player file untouched and no shadow made.
      {"TextFileNamedAsThePlayerFile",
       game,
       none,
       {},
       "",
       {"-f", "lord/PLAYER.DAT", "R", "1", "0", "lord"},
       1,
       refused_as_player("lord/PLAYER.DAT", "lord/PLAYER.DAT"),
       game,
       0,
       1},
      {"TextFileNamedAsThePlayerFileInAnotherCase",
       game,
       none,
       {},
       "",
       {"-f", "lord/player.dat", "R", "1", "0", "lord"},
       1,
       refused_as_player("lord/player.dat", "lord/PLAYER.DAT"),
       game,
       0,
       1},
      {"TextFileThroughDotDot",
       plus(game, {{"node/heroform.1", "Kids 4\r\n"}}),
       none,
       {},
       "",
       {"-f", "./node/../lord/PLAYER.DAT", "W", "1", "0", "lord"},
       1,
       refused_as_player("./node/../lord/PLAYER.DAT", "lord/PLAYER.DAT"),
       plus(game, {{"node/heroform.1", "Kids 4\r\n"}}),
       0,
       1},
      {"TextFileByAbsolutePath",
       game,
       none,
       {},
       "node",
       {"-f", "%D/lord/PLAYER.DAT", "R", "1", "0", "../lord"},
       1,
       refused_as_player("%D/lord/PLAYER.DAT", "../lord/PLAYER.DAT"),
       game,
       0,
       1},
      {"TextFileThroughASymlinkedDirectory",
       game,
       [](const std::string& dir) {
         symlink_or_fail("lord", dir + "/game");
         return Scene{};
       },
       {},
       "",
       {"-f", "game/player.dat", "W", "1", "0", "lord"},
       1,
       refused_as_player("game/player.dat", "lord/PLAYER.DAT"),
       plus(game, {{"game@", "lord"}}),
       0,
       1},
      {"NodeTextFileHardLinkedToThePlayerFileExport",
       game,
       hard_link_text,
       {},
       "node",
       {"R", "1", "0", "../lord"},
       1,
       refused_as_player("heroform.1", "../lord/PLAYER.DAT"),
       plus(game, {{"node/heroform.1", players}}),
       0,
       1},
      {"NodeTextFileHardLinkedToThePlayerFileImport",
       game,
       hard_link_text,
       {},
       "node",
       {"W", "1", "0", "../lord"},
       1,
       refused_as_player("heroform.1", "../lord/PLAYER.DAT"),
       plus(game, {{"node/heroform.1", players}}),
       0,
       1},
      {"NodeTextFileHardLinkedToThePlayerFileDryRun",
       game,
       hard_link_text,
       {},
       "node",
       {"-n", "W", "1", "0", "../lord"},
       1,
       refused_as_player("heroform.1", "../lord/PLAYER.DAT"),
       plus(game, {{"node/heroform.1", players}}),
       0,
       1},
      {"NodeTextFileSymlinkToThePlayerFile",
       game,
       [](const std::string& dir) {
         symlink_or_fail("../lord/PLAYER.DAT", dir + "/node/heroform.1");
         return Scene{};
       },
       {},
       "node",
       {"W", "1", "0", "../lord"},
       1,
       refused_as_player("heroform.1", "../lord/PLAYER.DAT"),
       plus(game, {{"node/" + self_link_text, "../lord/PLAYER.DAT"}}),
       0,
       1},
      // A node user who may write the player file but not the current
      // directory: the export would have to write heroform.1 in place.
      {"AnotherUsersExportThroughAHardLinkInADirectoryItCannotWrite",
       game,
       [](const std::string& dir) {
         if (const std::string why = other_user_cannot_run(reachable_copy(HEROFORM_BINARY));
             !why.empty()) {
           return Scene{why};
         }
         ::chmod((dir + "/..").c_str(), 0755);
         ::chmod(dir.c_str(), 0755);
         ::chmod((dir + "/lord").c_str(), 0777);
         ::chmod((dir + "/lord/PLAYER.DAT").c_str(), 0666);
         link_or_fail(dir + "/lord/PLAYER.DAT", dir + "/node/heroform.1");
         return Scene{};
       },
       {kSetpriv, "--reuid=5001", "--regid=5001", "--clear-groups"},
       "node",
       {"R", "1", "2", "../lord"},
       1,
       refused_as_player("heroform.1", "../lord/PLAYER.DAT"),
       plus(game, {{"node/heroform.1", players}}),
       0,
       1},
      {"TextFileThatIsThePlayersLockFile",
       plus(game, {{"lord/player.daX", ""}}),
       [](const std::string& dir) {
         link_or_fail(dir + "/lord/player.daX", dir + "/node/mine");
         return Scene{};
       },
       {},
       "",
       {"-f", "node/mine", "R", "1", "0", "lord"},
       1,
       "heroform: node/mine: is the lock file lord/player.daX\n",
       plus(game, {{"lord/player.daX", ""}, {"node/mine", ""}}),
       0,
       1},
      {"TextFileThatIsItsOwnLockFile",
       plus(game, {{"node/heroform.1", "Kids 4\r\n"}}),
       [](const std::string& dir) {
         link_or_fail(dir + "/node/heroform.1", dir + "/node/heroform.X");
         return Scene{};
       },
       {},
       "node",
       {"W", "1", "0", "../lord"},
       1,
       "heroform: heroform.1: is the lock file heroform.X\n",
       plus(game, {{"node/heroform.1", "Kids 4\r\n"}, {"node/heroform.X", "Kids 4\r\n"}}),
       0,
       1},

      // A lock file that is the data file can never be let go of: refused
      // at once, not waited for.
      {"PlayerLockFileHardLinkedToThePlayerFile",
       game,
       [](const std::string& dir) {
         link_or_fail(dir + "/lord/PLAYER.DAT", dir + "/lord/player.daX");
         return Scene{};
       },
       {},
       "",
       {"R", "1", "0", "lord"},
       2,
       "heroform: lord/player.daX: the lock file is the data file itself; nothing changed\n",
       plus(game, {{"lord/player.daX", players}}),
       0,
       1},
      {"PlayerLockFileSymlinkToThePlayerFile",
       plus(game, {{"heroform.1", "Kids 4\r\n"}}),
       [](const std::string& dir) {
         symlink_or_fail("PLAYER.DAT", dir + "/lord/PLAYER.DAX");
         return Scene{};
       },
       {},
       "",
       {"W", "1", "0", "lord"},
       2,
       "heroform: lord/PLAYER.DAX: the lock file is the data file itself; nothing changed\n",
       plus(game, {{"heroform.1", "Kids 4\r\n"}, {"lord/PLAYER.DAX@", "PLAYER.DAT"}}),
       0,
       1},
      {"TextLockFileSymlinkToTheTextFile",
       plus(game, {{"app.tsv", "Kids 4\r\n"}}),
       [](const std::string& dir) {
         symlink_or_fail("app.tsv", dir + "/app.tsX");
         return Scene{};
       },
       {},
       "",
       {"-f", "app.tsv", "W", "0", "0", "lord"},
       2,
       "heroform: app.tsX: the lock file is the data file itself; nothing changed\n",
       plus(game, {{"app.tsv", "Kids 4\r\n"}, {"app.tsX@", "app.tsv"}}),
       0,
       1},

      // A user's file whose name folds onto a lock's is never deleted.
      {"TextFileWhoseLockNameFoldsOntoAUsersFile",
       plus(game, {{"app.tsx", "code\n"}, {"app.tsv", "Kids 4\r\n"}}),
       none,
       {},
       "",
       {"-f", "app.tsv", "W", "1", "0", "lord"},
       1,
       "heroform: app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
       "lock file; choose another name\n",
       plus(game, {{"app.tsx", "code\n"}, {"app.tsv", "Kids 4\r\n"}}),
       0,
       1},
      {"TextFileWhoseLockNameFoldsOntoAUsersFileDryRun",
       plus(game, {{"app.tsx", "code\n"}, {"app.tsv", "Kids 4\r\n"}}),
       none,
       {},
       "",
       {"-n", "-f", "app.tsv", "W", "1", "0", "lord"},
       1,
       "heroform: app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
       "lock file; choose another name\n",
       plus(game, {{"app.tsx", "code\n"}, {"app.tsv", "Kids 4\r\n"}}),
       0,
       1},
      {"AUsersFileInTheNodeLocksNameIsKept",
       plus(game, {{"node/HEROFORM.x", "notes\n"}, {"node/heroform.1", "Kids 4\r\n"}}),
       none,
       {},
       "node",
       {"W", "1", "0", "../lord"},
       0,
       "",
       plus(game, {{"lord/PLAYER.DAT", kids_4},
                   {"node/HEROFORM.x", "notes\n"},
                   {"node/heroform.1", "Kids 4\r\n"}}),
       0,
       1},
      {"AUsersFileInThePlayerLocksNameIsKept",
       plus(game, {{"lord/PLAYER.DAx", "kept\n"}}),
       none,
       {},
       "",
       {"R", "1", "1", "lord"},
       0,
       "",
       plus(game, {{"lord/PLAYER.DAx", "kept\n"}, {"heroform.1", export1}}),
       0,
       1},
  };
  // Locks left behind by the convention's other programs are still taken
  // over, once they have stayed the same for three seconds.
  const struct {
    const char* name;
    std::vector<std::string> take;
  } peers[] = {
      {"DotlockfilesLockLeftBehindIsTakenOver", {"dotlockfile", "-l", "-r", "0", "player.daX"}},
      {"ProcmailsLockfileLeftBehindIsTakenOver", {"lockfile", "-r", "0", "player.daX"}},
  };
  for (const auto& peer : peers) {
    table.push_back({peer.name,
                     game,
                     [take = peer.take](const std::string& dir) {
                       const std::string program = "/usr/bin/" + take[0];
                       if (!exists(program))
                         return Scene{take[0] + " is missing (tools/install-deps.sh test)"};
                       std::vector<std::string> args(take.begin() + 1, take.end());
                       const RunResult r = run_program(program, args, dir + "/lord");
                       if (r.exit_code != 0) throw std::runtime_error(take[0] + ": " + r.err);
                       return Scene{};
                     },
                     {},
                     "",
                     {"R", "1", "1", "lord"},
                     0,
                     "heroform: warning: lock file lord/player.daX was left behind by a run that "
                     "is gone; taken over\n",
                     plus(game, {{"heroform.1", export1}}),
                     3,
                     30});
  }
  // Neither guard: a node user who may write the player file but not its
  // directory (no lock file), on a file system without record locks (every
  // fcntl answers ENOLCK). A job that changes records refuses; one that
  // only reads, or changes nothing, goes on without both, and says so.
  const auto no_guards = [](const std::string& dir) {
#ifdef HEROFORM_SANITIZED
    return Scene{"the sanitizers' runtime does not work under strace"};
#endif
    if (!exists(kStrace)) return Scene{"strace is missing"};
    if (const std::string why = other_user_cannot_run(reachable_copy(HEROFORM_BINARY));
        !why.empty()) {
      return Scene{why};
    }
    ::chmod((dir + "/..").c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/node").c_str(), 0777);
    ::chmod((dir + "/node/heroform.1").c_str(), 0666);
    ::chmod((dir + "/lord/PLAYER.DAT").c_str(), 0666);
    return Scene{};
  };
  const std::vector<std::string> without_guards = {
      kSetpriv, "--reuid=5001", "--regid=5001", "--clear-groups",           kStrace, "-qq", "-f",
      "-o",     "/dev/null",    "-e",           "inject=fcntl:error=ENOLCK"};
  const std::string no_lock_file = "cannot create lock file ../lord/player.daX: Permission denied";
  const std::string refused =
      "heroform: ../lord/PLAYER.DAT: neither lock can be had: " + no_lock_file +
      "; no record lock either: No locks available; nothing changed\n";
  const Tree with_text = plus(game, {{"node/heroform.1", "Kids 4\r\n"}});
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    Tree after;
  } unguarded[] = {
      {"NeitherGuardRefusesTheSet", {"--set", "Kids=4", "../lord", "0"}, 2, refused, with_text},
      {"NeitherGuardRefusesTheImport",
       {"W", "1", "0", "../lord"},
       2,
       "heroform: warning: cannot lock lock file heroform.X: No locks available; another run "
       "may take it over if this one stalls\nheroform: warning: cannot lock heroform.1: No "
       "locks available; going on without it\n" +
           refused,
       with_text},
      {"NeitherGuardLetsTheExportGoOn",
       {"R", "1", "1", "../lord"},
       0,
       "heroform: warning: " + no_lock_file +
           "; going on without it\nheroform: warning: cannot lock ../lord/PLAYER.DAT: record "
           "of account 1: No locks available; going on without it\n",
       plus(game, {{"node/heroform.1", export1}})},
  };
  for (const auto& row : unguarded) {
    table.push_back({row.name, with_text, no_guards, without_guards, "node", row.args,
                     row.exit_code, row.err, row.after, 0, 10});
  }
  // --timeout against a live holder of the lock file (it keeps a record
  // lock of it, the proof of life): no wait at all, a wait too short to
  // tell a live holder from one gone, and one long enough.
  const auto live_holder = [](const std::string& dir) {
    Scene scene;
    scene.peer =
        start({RANGE_LOCKER, dir + "/lord/player.daX", "0", "0", "w"}, dir, dir + "/../holder");
    for (int i = 0; i < 500 && !(exists(dir + "/../holder.out") &&
                                 read_file(dir + "/../holder.out") == "locked\n");
         ++i) {
      pause_us(10000);
    }
    return scene;
  };
  const Tree held = plus(game, {{"lord/player.daX", ""}});
  const struct {
    const char* name;
    const char* seconds;
    std::string err;
    double min_seconds, max_seconds;
  } timeouts[] = {
      {"TimeoutZeroDoesNotWaitForALiveHolder", "0",
       "heroform: lord/player.daX: lock file in use; not waited for (--timeout 0); nothing "
       "changed\n",
       0, 1},
      {"TimeoutShorterThanThePatienceGivesUpInTime", "2",
       "heroform: lord/player.daX: lock file in use; gave up after 2 s; nothing changed\n", 2, 3},
      {"TimeoutLongerThanThePatienceFindsTheHolderAlive", "4",
       "heroform: lord/player.daX: lock file held by a running process for 4 s; nothing "
       "changed\n",
       4, 5},
  };
  for (const auto& row : timeouts) {
    table.push_back({row.name,
                     held,
                     live_holder,
                     {},
                     "",
                     {"--timeout", row.seconds, "--set", "Kids=4", "lord", "0"},
                     kExitHeld,
                     row.err,
                     held,
                     row.min_seconds,
                     row.max_seconds});
  }
  // Waits that must end.
  table.push_back(
      {"ALockFileThatKeepsChangingIsWaitedForSixtySeconds",
       game,
       [](const std::string& dir) {
         Scene scene;
         scene.peer = start({kShell, "-c", "while :; do echo x >>player.daX; sleep 1; done"},
                            dir + "/lord", dir + "/../appender");
         if (!appears(dir + "/lord/player.daX")) throw std::runtime_error("no appender");
         return scene;
       },
       {},
       "",
       {"R", "1", "1", "lord"},
       kExitHeld,
       "heroform: lock file lord/player.daX keeps changing: in use by a running program for 60 s; "
       "nothing changed\n",
       plus(game, {{"lord/player.daX", ""}}),
       60,
       75,
       "lord/player.daX"});
  table.push_back(
      {"ATakeOverOutOfDescriptorsFailsWhileALiveHolderHoldsTheLock",
       plus(game, {{"lord/player.daX", ""}}),
       [](const std::string& dir) {
#ifdef HEROFORM_SANITIZED
         return Scene{"the sanitizers' runtime needs descriptors of its own to report"};
#endif
         if (!exists(kPrlimit)) return Scene{"prlimit is missing (util-linux)"};
         Scene scene;
         scene.peer = start({RANGE_LOCKER, dir + "/lord/player.daX", "0", "0", "w"}, dir,
                            dir + "/../holder");
         for (int i = 0; i < 500 && !(exists(dir + "/../holder.out") &&
                                      read_file(dir + "/../holder.out") == "locked\n");
              ++i) {
           pause_us(10000);
         }
         return scene;
       },
       {kPrlimit, "--nofile=5"},
       "",
       {"R", "1", "1", "lord"},
       2,
       "heroform: lord/player.daX: cannot check whether this lock file is left behind; nothing "
       "changed: Too many open files\n",
       plus(game, {{"lord/player.daX", ""}}),
       3,
       30});
  return table;
}

class OwnFiles : public testing::TestWithParam<Row> {};

TEST_P(OwnFiles, OnlyTheJobsFilesAreTouchedAndEveryWaitEnds) {
  const Row& row = GetParam();
  TempDir base;  // the run's directory and, beside it, a peer's output
  const std::string dir = base / "game";
  lay_out(dir, row.before);
  const Scene scene = row.set_up(dir);
  if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
  std::vector<std::string> args;
  for (const std::string& arg : row.args) args.push_back(replaced(arg, dir));
  const std::string cwd = row.cwd.empty() ? dir : dir + "/" + row.cwd;
  const std::int64_t start_us = clock_us();
  RunResult r;
  if (row.prefix.empty()) {
    r = run_heroform(args, cwd);
  } else {
    std::vector<std::string> all(row.prefix.begin() + 1, row.prefix.end());
    // Another user runs a copy it can reach, wherever the build lies.
    all.push_back(row.prefix[0] == kSetpriv ? reachable_copy(HEROFORM_BINARY) : HEROFORM_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    r = run_program(row.prefix[0], all, cwd);
  }
  const double seconds = static_cast<double>(clock_us() - start_us) / 1e6;
  if (scene.peer > 0) {
    ::kill(-scene.peer, SIGTERM);
    finish(scene.peer, 5000);
  }
  EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, replaced(row.err, dir));
  Tree now = snapshot(dir);
  if (!row.appended.empty()) {
    const std::string grown = now[row.appended];
    EXPECT_GE(grown.size(), 2u * 55) << "the peer appended to the lock file all along";
    EXPECT_EQ(grown.find_first_not_of("x\n"), std::string::npos) << grown;
    now[row.appended] = "";
  }
  EXPECT_EQ(now, row.after);
  EXPECT_GE(seconds, row.min_seconds);
  EXPECT_LE(seconds, row.max_seconds);
}

std::string row_name(const testing::TestParamInfo<Row>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, OwnFiles, testing::ValuesIn(rows()), row_name);

}  // namespace
