// Other programs of the lock convention, as Debian ships them, against
// heroform on the same game directory: liblockfile's dotlockfile and
// procmail's lockfile, each given the lock file's name, player.daX.
//
// - heroform waits while a peer holds the lock, and goes on right after
//   the peer lets go;
// - a peer waits while heroform holds it (heroform holds the player lock
//   only for a moment: here strace slows down the sync of its write, which
//   heroform makes while it holds the lock);
// - a peer's lock that is never given back is taken over after 3 s.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

constexpr int kAccounts = 8;

// The program's path found on PATH, or "" when it is not installed.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct Peer {
  const char* name;
  const char* package;
  std::vector<std::string> take;  // takes the lock at once, or fails
  std::vector<std::string> wait;  // tries again every second until it has it
  std::vector<std::string> give;  // gives it back
};

void PrintTo(const Peer& peer, std::ostream* os) { *os << peer.name; }

const Peer kPeers[] = {
    {"dotlockfile",
     "liblockfile-bin",
     {"dotlockfile", "-l", "-r", "0", "player.daX"},
     {"dotlockfile", "-l", "-i", "1", "-r", "10", "player.daX"},
     {"dotlockfile", "-u", "player.daX"}},
    // lockfile's own way to give a lock back is to remove the file.
    {"lockfile",
     "procmail",
     {"lockfile", "-r", "0", "player.daX"},
     {"lockfile", "-1", "-r", "10", "player.daX"},
     {"rm", "-f", "player.daX"}},
};

// The time at which a file of that name is next created in the directory
// watched by `watch` (an inotify descriptor), or 0 after `limit_us`.
std::int64_t next_creation(int watch, const std::string& name, std::int64_t limit_us) {
  const std::int64_t start = clock_us();
  alignas(inotify_event) char buffer[4096];
  while (clock_us() - start < limit_us) {
    pollfd fd{watch, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && name == e->name) return clock_us();
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return 0;
}

class LockPeers : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    const Peer& peer = GetParam();
    peer_ = find_program(peer.take[0]);
    if (peer_.empty()) {
      GTEST_SKIP() << peer.name << " is not installed (tools/install-deps.sh test installs "
                   << peer.package << ")";
    }
    ASSERT_EQ(::mkdir((root / "game").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "nodes").c_str(), 0755), 0);
    game = root / "game";
    nodes = root / "nodes";
    write_file(game + "/player.dat", player_file_bytes(kAccounts));
  }

  RunResult peer(const std::vector<std::string>& command) {
    const std::string program = find_program(command[0]);
    return run_program(program, {command.begin() + 1, command.end()}, game);
  }

  pid_t start_peer(const std::vector<std::string>& command) {
    std::vector<std::string> argv{find_program(command[0])};
    argv.insert(argv.end(), command.begin() + 1, command.end());
    return start(argv, game, root / "peer");
  }

  pid_t start_heroform(const std::vector<std::string>& args) {
    std::vector<std::string> argv{HEROFORM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, nodes, root / "heroform");
  }

  std::string lock() const { return game + "/player.daX"; }

  TempDir root;
  std::string game;
  std::string nodes;
  std::string peer_;
};

// Mode R and mode W in turn wait for the peer's lock; the time from the
// start of the peer's release to heroform's end is the hand-over.
TEST_P(LockPeers, HeroformWaitsForThePeerAndGoesOnWhenItLetsGo) {
  const Peer& p = GetParam();
  std::vector<std::int64_t> taken_us;     // from the start of the release to heroform's lock
  std::vector<std::int64_t> handover_us;  // to heroform's end
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool import = round % 2 == 1;
    const std::int16_t account = static_cast<std::int16_t>(round + 1);
    if (import) write_file(nodes + "/heroform.4", "GoldInBank " + std::to_string(5000 + round));
    ASSERT_EQ(peer(p.take).exit_code, 0);
    const std::string peer_lock = read_file(lock());

    const pid_t run = start_heroform({import ? "W" : "R", "4", std::to_string(account), game});
    pause_us(300000);
    EXPECT_EQ(exit_code_if_ended(run), -1) << "heroform did not wait for " << p.name;
    EXPECT_EQ(read_file(lock()), peer_lock);  // neither touched nor taken over
    EXPECT_EQ(read_file(game + "/player.dat"), player_file_bytes(kAccounts));

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, game.c_str(), IN_CREATE), 0);
    const std::int64_t release = clock_us();
    ASSERT_EQ(peer(p.give).exit_code, 0);
    const std::int64_t taken = next_creation(watch, "player.daX", 5000000);
    ::close(watch);
    EXPECT_EQ(finish(run).exit_code, 0);
    const std::int64_t done = clock_us();
    ASSERT_GT(taken, 0) << "heroform never took the lock";
    taken_us.push_back(taken - release);
    handover_us.push_back(done - release);
    // Soon after the release, not after a take-over's three seconds; the
    // figures printed below are the measurement, the bound only leaves room
    // for a loaded machine.
    EXPECT_LT(taken - release, 1000000)
        << "heroform took the lock after " << (taken - release) << " us";

    EXPECT_EQ(read_file(root / "heroform.out"), "");
    EXPECT_EQ(read_file(root / "heroform.err"), "");
    std::string want = player_file_bytes(kAccounts);
    if (import) {
      PlayerRecord r = patterned_record(static_cast<std::uint16_t>(account));
      store_le(&r.bytes[113], 4, static_cast<std::uint32_t>(5000 + round));
      want.replace(static_cast<std::size_t>(account) * kRecordSize, kRecordSize, record_bytes(r));
    } else {
      EXPECT_EQ(read_file(nodes + "/heroform.4"),
                format_text_form(account, patterned_record(static_cast<std::uint16_t>(account))));
    }
    EXPECT_EQ(read_file(game + "/player.dat"), want);
    write_file(game + "/player.dat", player_file_bytes(kAccounts));
    EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"});
  }
  std::sort(taken_us.begin(), taken_us.end());
  std::sort(handover_us.begin(), handover_us.end());
  std::printf(
      "%s released, 6 runs: heroform had the lock after median %.1f ms, max %.1f ms, "
      "and was done after median %.1f ms, max %.1f ms\n",
      p.name, static_cast<double>(taken_us[3]) / 1000.0,
      static_cast<double>(taken_us.back()) / 1000.0, static_cast<double>(handover_us[3]) / 1000.0,
      static_cast<double>(handover_us.back()) / 1000.0);
}

// heroform's import holds player.daX around reading, patching, writing and
// syncing the record; strace holds the sync back for a second. The peer,
// started while heroform's lock file is there, must not get the lock before
// heroform has finished, and gets it afterwards.
TEST_P(LockPeers, ThePeerWaitsWhileHeroformHoldsTheLock) {
  const Peer& p = GetParam();
  const std::string strace = find_program("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (tools/install-deps.sh test)";
  write_file(nodes + "/heroform.3", "GoldInBank 777\r\n");
  const pid_t run = start(
      {strace, "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=1000000",
       HEROFORM_BINARY, "W", "3", "2", game},
      nodes, root / "heroform", {"ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
  const std::int64_t start = clock_us();
  struct stat st;
  while (::stat(lock().c_str(), &st) != 0 && clock_us() - start < 10000000) pause_us(1000);
  ASSERT_EQ(::stat(lock().c_str(), &st), 0) << "heroform never took the lock";
  // heroform's lock file: empty, or once its proof of life is held, its mark.
  const std::string mark = read_file(lock());
  EXPECT_TRUE(mark.empty() || mark.starts_with("heroform ")) << mark;

  const pid_t waiter = start_peer(p.wait);
  int heroform_code = -1;
  int peer_code = -1;
  std::int64_t heroform_done = 0;
  while (heroform_code < 0 && clock_us() - start < 20000000) {
    if (peer_code < 0) peer_code = exit_code_if_ended(waiter);
    heroform_code = exit_code_if_ended(run);
    if (heroform_code >= 0) heroform_done = clock_us();
    pause_us(1000);
  }
  EXPECT_EQ(heroform_code, 0) << read_file(root / "heroform.err");
  if (peer_code < 0) peer_code = finish(waiter).exit_code;
  const std::int64_t peer_done = clock_us();
  EXPECT_EQ(peer_code, 0) << read_file(root / "peer.err");
  // Had the peer broken into the lock while heroform held it, heroform's
  // release would have deleted the peer's lock file: that it is there now,
  // the peer's own, shows the peer took the lock only after heroform gave it
  // back. (Whether the peer ended before strace did says nothing: strace may
  // outlive heroform's release by a while on a loaded machine.)
  ASSERT_EQ(::stat(lock().c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  EXPECT_EQ(read_file(root / "heroform.err"), "");
  std::printf(
      "%s waited for heroform's lock: it had it %.0f ms after heroform ended (it "
      "looks again every second)\n",
      p.name, static_cast<double>(peer_done - heroform_done) / 1000.0);

  PlayerRecord r = patterned_record(2);
  store_le(&r.bytes[113], 4, 777);
  std::string want = player_file_bytes(kAccounts);
  want.replace(2 * kRecordSize, kRecordSize, record_bytes(r));
  EXPECT_EQ(read_file(game + "/player.dat"), want);
  ASSERT_EQ(peer(p.give).exit_code, 0);
  EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"});
}

// A peer that took the lock and died: heroform takes it over after it has
// stayed unchanged for 3 s, does its job and leaves no lock file.
TEST_P(LockPeers, APeerLockNeverGivenBackIsTakenOverAfterThreeSeconds) {
  const Peer& p = GetParam();
  ASSERT_EQ(peer(p.take).exit_code, 0);
  const std::int64_t start = clock_us();
  const RunResult r = run_heroform({"R", "5", "6", game}, nodes);
  const std::int64_t took = clock_us() - start;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "heroform: warning: lock file " + game +
                       "/player.daX was left behind by a run that is gone; taken over\n");
  EXPECT_GE(took, 3000000);
  EXPECT_LT(took, 6000000);
  std::printf("%s's lock left behind: heroform took it over and ended after %.0f ms\n", p.name,
              static_cast<double>(took) / 1000.0);
  EXPECT_EQ(read_file(nodes + "/heroform.5"), format_text_form(6, patterned_record(6)));
  EXPECT_EQ(read_file(game + "/player.dat"), player_file_bytes(kAccounts));
  EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"});
}

INSTANTIATE_TEST_SUITE_P(Peers, LockPeers, ::testing::ValuesIn(kPeers),
                         [](const auto& peer) { return std::string(peer.param.name); });

}  // namespace
