// Many nodes at once on one game directory: every import must land in its
// own record and nowhere else, every export must be a whole record of one
// moment, and no lock file may be left behind, also when all the runs find
// a lock file left behind by a dead run and take it over together.
//
// The scenes run on one local directory, or across the sites of
// HEROFORM_SITES (sites.h): several mounts of one shared directory, several
// node users. Each prints its figures (time, lost updates, locks left), the
// ones docs/SHARING.md quotes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "sites.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

constexpr int kAccounts = 64;

// The exit code of a run; one still running after four minutes, far beyond
// any scene's, is killed and counts as failed.
int ended(pid_t pid) { return finish(pid, 240000).exit_code; }

void set_text(PlayerRecord& r, std::size_t pos, std::size_t capacity, const std::string& text) {
  r.bytes[pos] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < capacity; ++i) {
    r.bytes[pos + 1 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

void set_number(PlayerRecord& r, std::size_t pos, std::size_t width, std::int64_t value) {
  store_le(&r.bytes[pos], width, static_cast<std::uint32_t>(value));
}

// The text file of node n, for account n, and the record it must give.
std::string lines_for(int n) {
  return "Name Runner " + std::to_string(n) + "\r\nHitPoints " + std::to_string(200 + n) +
         "\r\nGoldInHand " + std::to_string(n * 1000 + 7) + "\r\nGoldInBank " +
         std::to_string(n * 100000 + 3) + "\r\nWeaponName Blade " + std::to_string(n) +
         "\r\nLevel " + std::to_string(n % 12 + 1) + "\r\nExperience " + std::to_string(n * 12345) +
         "\r\nFlirted " + std::to_string(n % 2) + "\r\n";
}

PlayerRecord imported(int n) {
  PlayerRecord r = patterned_record(static_cast<std::uint16_t>(n));
  set_text(r, 0, 20, "Runner " + std::to_string(n));
  set_number(r, 72, 2, 200 + n);
  set_number(r, 109, 4, n * 1000 + 7);
  set_number(r, 113, 4, n * 100000 + 3);
  set_text(r, 82, 20, "Blade " + std::to_string(n));
  set_number(r, 127, 2, n % 12 + 1);
  set_number(r, 158, 4, n * 12345);
  r.bytes[232] = static_cast<std::uint8_t>(n % 2);
  return r;
}

std::string record_of(const std::string& file, int account) {
  return file.substr(static_cast<std::size_t>(account) * kRecordSize, kRecordSize);
}

struct Scene {
  const char* name;
  bool left_behind;  // lock files of a dead run are there at the start
};

void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

// The game directory "game" and the nodes' directory "nodes" inside the
// shared directory, seen through every site; the logs stay local.
class SharedGame : public ::testing::Test {
 protected:
  void SetUp() override {
    sites = sites_from_environment(scratch.path());
    base = local_view(sites);
    make_dir_like(base + "/game", base);
    make_dir_like(base + "/nodes", base);
    ASSERT_EQ(::mkdir((logs / "logs").c_str(), 0755), 0);
    game = base + "/game";
    nodes = base + "/nodes";
    write_player_file(player_file_bytes(kAccounts));
    struct stat st;
    ASSERT_EQ(::stat(game.c_str(), &st), 0);
    sticky = (st.st_mode & S_ISVTX) != 0;
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(game, ignored);
    std::filesystem::remove_all(nodes, ignored);
  }

  void write_player_file(const std::string& bytes) {
    write_file(game + "/player.dat", bytes);
    share_like(game + "/player.dat", game);
  }

  void write_text(int node, const std::string& lines) {
    const std::string path = nodes + "/heroform." + std::to_string(node);
    write_file(path, lines);
    share_like(path, nodes);
  }

  // The run gets the next site in turn: its view of the directories and
  // its way of running heroform.
  pid_t start(StartGate& gate, const std::string& mode, int node, int account,
              const std::string& tag) {
    const Site& site = sites[next_site++ % sites.size()];
    std::vector<std::string> argv = site.command;
    for (const std::string& a :
         {mode, std::to_string(node), std::to_string(account), site.dir + "/game"}) {
      argv.push_back(a);
    }
    return gate.start(argv, site.dir + "/nodes", logs / ("logs/" + tag), {},
                      umask_from_environment());
  }

  pid_t start(StartGate& gate, const std::string& mode, int node, int account) {
    return start(gate, mode, node, account, mode + std::to_string(node));
  }

  // A run prints nothing, except one line for each lock left behind that it
  // took over or could not take over, and on a share that cannot keep the
  // convention the one line that says so.
  void expect_told(const std::string& tag) {
    EXPECT_EQ(read_file(logs / ("logs/" + tag + ".out")), "") << tag;
    const std::string err = read_file(logs / ("logs/" + tag + ".err"));
    std::istringstream lines(err);
    std::set<std::string> seen;
    int warned = 0;
    for (std::string line; std::getline(lines, line);) {
      // A lock file left behind that a run takes over is told, once.
      if (line.find(" was left behind by a run that is gone; taken over") != std::string::npos) {
        EXPECT_TRUE(seen.insert(line).second) << tag << " says twice: " << line;
        continue;
      }
      if (!kept && sound()) {
        ADD_FAILURE() << tag << " says: " << line;
        continue;
      }
      if (!sound() && line.find(unsound) != std::string::npos) {
        ++warned;
        continue;
      }
      if (!kept) continue;  // what else a run on an unsound share says
      EXPECT_TRUE(line.rfind("heroform: ", 0) == 0) << tag << ": " << line;
      EXPECT_TRUE(line.find("player.daX") != std::string::npos ||
                  line.find("heroform.X") != std::string::npos ||
                  line.find("heroform.1X") != std::string::npos)
          << tag << ": " << line;
      EXPECT_TRUE(seen.insert(line).second) << tag << " says twice: " << line;
    }
    if (!sound()) {
      EXPECT_EQ(warned, 1) << tag << " must warn once: " << err;
    }
  }

  // Whether the share keeps the convention; where it cannot (see
  // docs/SHARING.md), each run must say so, and what is lost is counted
  // and printed rather than asserted.
  bool sound() const { return unsound.empty(); }

  TempDir scratch;  // the shared directory when HEROFORM_SITES names none
  TempDir logs;
  std::vector<Site> sites;
  std::size_t next_site = 0;
  std::string base;
  std::string game;
  std::string nodes;
  bool sticky = false;
  bool kept = false;  // the locks left behind cannot be taken over
  const std::string unsound = unsound_share_from_environment();
};

class ConcurrentNodes : public SharedGame, public ::testing::WithParamInterface<Scene> {
 protected:
  void SetUp() override {
    SharedGame::SetUp();
    if (!GetParam().left_behind) return;
    for (const std::string& lock :
         {game + "/player.daX", nodes + "/heroform.X", nodes + "/heroform.1X"}) {
      leave_behind(lock);
    }
    // Another user's lock file in a sticky directory cannot be deleted by
    // the nodes' users: it stays, and each run meeting it says so.
    kept = stale_owner_from_environment() && sticky;
  }

  // The lock file of a dead run: empty, and the stale owner's if one is set.
  void leave_behind(const std::string& lock) {
    write_file(lock, "");
    if (const std::optional<Owner> owner = stale_owner_from_environment()) {
      ASSERT_EQ(::chown(lock.c_str(), owner->uid, owner->gid), 0);
      ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    }
  }

  // The entries a scene must leave: `files`, and the locks that had to stay.
  std::vector<std::string> left(std::vector<std::string> files,
                                const std::vector<std::string>& kept_locks) {
    if (kept) files.insert(files.end(), kept_locks.begin(), kept_locks.end());
    std::sort(files.begin(), files.end());
    return files;
  }
};

// 48 imports, each of its own account from its own node's text file (nodes
// 0-47: five groups of nodes that share a text lock), and 32 exports at the
// same moment: 16 of records that nobody changes, 16 of records that are
// being imported.
TEST_P(ConcurrentNodes, EveryAccountHoldsExactlyItsValues) {
  constexpr int kWriters = 48;
  constexpr int kQuietReaders = 16;   // accounts 48-63, nodes 100-115
  constexpr int kRacingReaders = 16;  // accounts 0-15, nodes 200-215
  for (int n = 0; n < kWriters; ++n) write_text(n, lines_for(n));

  std::map<std::string, pid_t> runs;
  const std::int64_t started = clock_us();
  {
    StartGate gate;
    for (int n = 0; n < kWriters; ++n) runs["W" + std::to_string(n)] = start(gate, "W", n, n);
    for (int i = 0; i < kQuietReaders; ++i) {
      runs["R" + std::to_string(100 + i)] = start(gate, "R", 100 + i, kWriters + i);
    }
    for (int i = 0; i < kRacingReaders; ++i) {
      runs["R" + std::to_string(200 + i)] = start(gate, "R", 200 + i, i);
    }
    gate.open();
  }
  for (const auto& [tag, pid] : runs) EXPECT_EQ(ended(pid), 0) << tag;
  const std::int64_t took = clock_us() - started;
  for (const auto& [tag, pid] : runs) expect_told(tag);

  const std::string after = read_file(game + "/player.dat");
  ASSERT_EQ(after.size(), kAccounts * kRecordSize);
  int wrong = 0;
  for (int n = 0; n < kAccounts; ++n) {
    const PlayerRecord want =
        n < kWriters ? imported(n) : patterned_record(static_cast<std::uint16_t>(n));
    if (sound()) {
      EXPECT_EQ(record_of(after, n), record_bytes(want)) << "account " << n;
    }
    wrong += record_of(after, n) != record_bytes(want);
  }
  for (int i = 0; i < kQuietReaders; ++i) {
    const int account = kWriters + i;
    EXPECT_EQ(read_file(nodes + "/heroform." + std::to_string(100 + i)),
              format_text_form(static_cast<std::int16_t>(account),
                               patterned_record(static_cast<std::uint16_t>(account))));
  }
  for (std::int16_t a = 0; a < kRacingReaders; ++a) {
    // The record before its import or after it, whole, never a mix.
    const std::string text = read_file(nodes + "/heroform." + std::to_string(200 + a));
    const std::string before = format_text_form(a, patterned_record(static_cast<std::uint16_t>(a)));
    const std::string later = format_text_form(a, imported(a));
    if (sound()) {
      EXPECT_TRUE(text == before || text == later) << "export of account " << a << ":\n" << text;
    }
  }
  const std::vector<std::string> game_left = list_dir(game);
  if (sound()) {
    EXPECT_EQ(game_left, left({"player.dat"}, {"player.daX"}));
  }
  std::vector<std::string> texts;
  for (int n = 0; n < kWriters; ++n) texts.push_back("heroform." + std::to_string(n));
  for (int i = 0; i < kQuietReaders; ++i) texts.push_back("heroform." + std::to_string(100 + i));
  for (int i = 0; i < kRacingReaders; ++i) texts.push_back("heroform." + std::to_string(200 + i));
  const std::vector<std::string> nodes_left = list_dir(nodes);
  if (sound()) {
    EXPECT_EQ(nodes_left, left(texts, {"heroform.1X", "heroform.X"}));
  }  // no lock
  const std::size_t extra = game_left.size() + nodes_left.size() - 1 - texts.size();
  std::printf(
      "%zu runs at once (%d W, %d R) on %zu site(s), %s: all done in %lld ms, "
      "%d account(s) wrong, %zu file(s) left\n",
      runs.size(), kWriters, kQuietReaders + kRacingReaders, sites.size(), GetParam().name,
      static_cast<long long>(took / 1000), wrong, extra);
}

// Eight imports at once into one account, each setting another field: the
// read, patch and write of each happen under one hold of the player lock,
// so none of them can undo another's change. The nodes use eight different
// text locks, so that all eight meet at the player lock. Several rounds,
// since a lost update needs two holds to overlap.
TEST_P(ConcurrentNodes, EightFieldsOfOneAccountAllHold) {
  constexpr int kAccount = 5;
  const int rounds =
      GetParam().left_behind ? 3 : 6;  // each round with a lock left behind takes 3 s
  struct Field {
    const char* key;
    std::size_t pos;
    std::size_t width;
  };
  const Field fields[8] = {{"HitPoints", 72, 2},   {"GoldInHand", 109, 4}, {"GoldInBank", 113, 4},
                           {"Charm", 121, 2},      {"Level", 127, 2},      {"Gems", 156, 2},
                           {"Experience", 158, 4}, {"Kids", 210, 2}};
  PlayerRecord want = patterned_record(kAccount);
  int done = 0;
  int lost = 0;  // values of runs that exited 0, missing from the record
  int locks_left = 0;
  const std::int64_t started = clock_us();
  for (int round = 0; round < rounds; ++round) {
    if (GetParam().left_behind && round > 0) leave_behind(game + "/player.daX");
    std::vector<pid_t> runs;
    StartGate gate;
    for (int i = 0; i < 8; ++i) {
      const int node = i * 10 + round;
      const int value = 1000 * (round + 1) + i;
      write_text(node, std::string(fields[i].key) + " " + std::to_string(value) + "\r\n");
      set_number(want, fields[i].pos, fields[i].width, value);
      runs.push_back(start(gate, "W", node, kAccount));
    }
    gate.open();
    std::vector<int> codes;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      codes.push_back(ended(runs[i]));
      EXPECT_EQ(codes.back(), 0) << "round " << round << " run " << i;
      expect_told("W" + std::to_string(static_cast<int>(i) * 10 + round));
    }
    const std::string after = read_file(game + "/player.dat");
    ASSERT_EQ(after.size(), kAccounts * kRecordSize);
    if (sound()) {
      EXPECT_EQ(record_of(after, kAccount), record_bytes(want)) << "round " << round;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] != 0) continue;
      ++done;
      const std::size_t at = kAccount * kRecordSize + fields[i].pos;
      lost += after.compare(at, fields[i].width, record_bytes(want), fields[i].pos,
                            fields[i].width) != 0;
    }
    std::string others = after;
    others.replace(kAccount * kRecordSize, kRecordSize,
                   record_of(player_file_bytes(kAccounts), kAccount));
    EXPECT_EQ(others, player_file_bytes(kAccounts)) << "round " << round;
    const std::vector<std::string> game_left = list_dir(game);
    if (sound()) {
      EXPECT_EQ(game_left, left({"player.dat"}, {"player.daX"})) << "round " << round;
    }
    locks_left += static_cast<int>(game_left.size()) - 1 - kept;
  }
  std::printf(
      "%d rounds of 8 imports at once into account %d on %zu site(s), %s: %lld ms, "
      "%d of %d values lost, %d lock(s) left\n",
      rounds, kAccount, sites.size(), GetParam().name,
      static_cast<long long>((clock_us() - started) / 1000), lost, done, locks_left);
}

// Increments at once: runs of --set Kids+=1 on one account and on all of
// them, imports into that account of another field, and a program of the
// lock convention (dotlockfile around a read, add and write of Kids) mixed
// in. Each run reads, adds and writes under one hold of the player lock, so
// every increment lands.
TEST_F(SharedGame, EveryIncrementLands) {
  constexpr int kAccount = 5;
  constexpr int kOne = 16;    // --set Kids+=1 --set GoldInBank+=1000 on kAccount
  constexpr int kAll = 6;     // --set Kids+=1 on every account
  constexpr int kWrites = 6;  // W of "Gems n" into kAccount
  constexpr int kPeers = 4;   // dotlockfile and perl add 1 to Kids of kAccount
  const bool peers =
      ::access("/usr/bin/dotlockfile", X_OK) == 0 && ::access("/usr/bin/perl", X_OK) == 0;
  std::string start_file;
  for (int a = 0; a < kAccounts; ++a) {
    PlayerRecord r = patterned_record(static_cast<std::uint16_t>(a));
    set_number(r, 210, 2, 0);        // Kids
    set_number(r, 113, 4, 1000000);  // GoldInBank
    start_file += record_bytes(r);
  }
  write_player_file(start_file);
  const std::string peer_script =
      "dotlockfile -l -i 1 -r 60 player.daX || exit 1; perl -e 'open(F, \"+<\", "
      "\"player.dat\") or die; sysseek(F, " +
      std::to_string(kAccount * kRecordSize + 210) +
      ", 0); sysread(F, $b, 2) == 2 or die; $v = unpack(\"s<\", $b) + 1; sysseek(F, " +
      std::to_string(kAccount * kRecordSize + 210) +
      ", 0); syswrite(F, pack(\"s<\", $v)) == 2 or die; close F or die' || exit 1; "
      "dotlockfile -u player.daX";

  std::map<std::string, pid_t> runs;
  {
    StartGate gate;
    const auto set = [&](const std::string& tag, const std::vector<std::string>& words) {
      const Site& site = sites[next_site++ % sites.size()];
      std::vector<std::string> argv = site.command;
      argv.insert(argv.end(), words.begin(), words.end());
      argv.push_back(site.dir + "/game");
      argv.push_back(tag.starts_with("all") ? "all" : std::to_string(kAccount));
      runs[tag] = gate.start(argv, site.dir + "/nodes", logs / ("logs/" + tag), {},
                             umask_from_environment());
    };
    for (int i = 0; i < kOne; ++i) {
      set("one" + std::to_string(i), {"--set", "Kids+=1", "--set", "GoldInBank+=1000"});
    }
    for (int i = 0; i < kAll; ++i) set("all" + std::to_string(i), {"--set", "Kids+=1"});
    for (int i = 0; i < kWrites; ++i) {
      write_text(400 + i, "Gems " + std::to_string(i) + "\r\n");
      runs["W" + std::to_string(400 + i)] = start(gate, "W", 400 + i, kAccount);
    }
    for (int i = 0; peers && i < kPeers; ++i) {
      runs["peer" + std::to_string(i)] = gate.start({"/bin/sh", "-c", peer_script}, game,
                                                    logs / ("logs/peer" + std::to_string(i)));
    }
    gate.open();
  }
  // On a share that cannot keep the convention a run may also give up
  // (a wait past its bound): what is lost is counted below, not asserted.
  for (const auto& [tag, pid] : runs) {
    const int code = ended(pid);
    if (sound()) {
      EXPECT_EQ(code, 0) << tag << ": " << read_file(logs / ("logs/" + tag + ".err"));
    }
  }
  for (const auto& [tag, pid] : runs) {
    if (!tag.starts_with("peer")) expect_told(tag);
  }

  const std::string after = read_file(game + "/player.dat");
  ASSERT_EQ(after.size(), kAccounts * kRecordSize);
  int lost = 0;
  for (int a = 0; a < kAccounts; ++a) {
    const PlayerRecord got = record_at(after, static_cast<std::size_t>(a));
    const auto kids = static_cast<std::int16_t>(load_le(&got.bytes[210], 2));
    const int want = kAll + (a == kAccount ? kOne + (peers ? kPeers : 0) : 0);
    lost += want - kids;
    if (sound()) {
      EXPECT_EQ(kids, want) << "account " << a;
    }
    PlayerRecord rest = record_at(start_file, static_cast<std::size_t>(a));
    set_number(rest, 210, 2, kids);
    if (a == kAccount) {
      set_number(rest, 113, 4, 1000000 + 1000 * kOne);
      rest.bytes[156] = got.bytes[156];  // Gems: the last import's, one of 0 to kWrites - 1
      rest.bytes[157] = got.bytes[157];
      EXPECT_LT(load_le(&got.bytes[156], 2), static_cast<std::uint32_t>(kWrites));
    }
    if (sound()) {
      EXPECT_EQ(record_bytes(got), record_bytes(rest)) << "account " << a;
    }
  }
  if (sound()) {
    EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"});
  }
  std::printf(
      "%zu runs at once (%d --set of one, %d --set of all, %d W, %d peers) on %zu site(s): %d "
      "increment(s) lost\n",
      runs.size(), kOne, kAll, kWrites, peers ? kPeers : 0, sites.size(), lost);
}

// Hand-over: a peer's lock file (made and deleted through the local view,
// as dotlockfile would) keeps a run through each site waiting; once it is
// deleted, the run must see that and go on at once, not sit out a stale
// view of the file until the take-over. The time from the deletion to the
// run's end, less the time of the same run with the lock free, is the
// hand-over; its median must stay within ten times the 50 ms expected.
TEST_F(SharedGame, ARunGoesOnSoonAfterAPeerReleases) {
  constexpr int kRepeats = 5;
  for (std::size_t s = 0; s < sites.size(); ++s) {
    std::vector<std::int64_t> hand_overs;
    for (int i = 0; i < kRepeats; ++i) {
      next_site = s;
      const std::int64_t free_start = clock_us();
      StartGate free_gate;
      // Text files of their own for each site: in a sticky directory one
      // node's user may not replace another's.
      const int node = 300 + static_cast<int>(s);
      const pid_t free_run = start(free_gate, "R", node, 3, "free");
      free_gate.open();
      ASSERT_EQ(ended(free_run), 0) << read_file(logs / "logs/free.err");
      const std::int64_t run_us = clock_us() - free_start;

      next_site = s;
      write_file(game + "/player.daX", "0\n");
      StartGate gate;
      const pid_t waiting = start(gate, "R", node + 100, 4, "waiting");
      gate.open();
      pause_us(300000);
      EXPECT_EQ(exit_code_if_ended(waiting), -1) << "site " << s << ": did not wait for the lock";
      const std::int64_t released = clock_us();
      ASSERT_EQ(::unlink((game + "/player.daX").c_str()), 0);
      EXPECT_EQ(ended(waiting), 0) << "site " << s;
      const std::int64_t took_us = clock_us() - released;
      hand_overs.push_back(std::max<std::int64_t>(0, took_us - run_us));
      expect_told("waiting");
      EXPECT_EQ(read_file(nodes + "/heroform." + std::to_string(node + 100)),
                format_text_form(4, patterned_record(static_cast<std::uint16_t>(4))));
      EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"}) << "site " << s;
    }
    std::sort(hand_overs.begin(), hand_overs.end());
    // The median, so that one slow sync of a loaded disk does not decide.
    EXPECT_LT(hand_overs[kRepeats / 2], 10 * 50000) << "site " << s;
    std::printf("hand-over through site %zu (%s): median %lld ms, at most %lld ms\n", s,
                sites[s].dir.c_str(), static_cast<long long>(hand_overs[kRepeats / 2] / 1000),
                static_cast<long long>(hand_overs.back() / 1000));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ConcurrentNodes,
                         ::testing::Values(Scene{"free locks", false},
                                           Scene{"locks left behind", true}),
                         [](const auto& scene) {
                           return std::string(scene.param.left_behind ? "LeftBehindLocks"
                                                                      : "FreeLocks");
                         });

}  // namespace
