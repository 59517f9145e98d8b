// Many nodes at once on one game directory: every import must land in its
// own record and nowhere else, every export must be a whole record of one
// moment, and no lock file may be left behind, also when all the runs find
// a lock file left behind by a dead run and take it over together.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "spawn.h"
#include "support/fixtures.h"
#include "text/hero_form.h"

namespace {

using namespace testing_support;

constexpr int kAccounts = 64;

void set_text(player_record& r, std::size_t pos, std::size_t capacity, const std::string& text) {
  r.bytes[pos] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < capacity; ++i) {
    r.bytes[pos + 1 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  }
}

void set_number(player_record& r, std::size_t pos, std::size_t width, std::int64_t value) {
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

player_record imported(int n) {
  player_record r = patterned_record(static_cast<std::uint16_t>(n));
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

class ConcurrentNodes : public ::testing::TestWithParam<Scene> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((root / "game").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "nodes").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "logs").c_str(), 0755), 0);
    game = root / "game";
    nodes = root / "nodes";
    write_file(game + "/player.dat", player_file_bytes(kAccounts));
    if (GetParam().left_behind) {
      write_file(game + "/player.daX", "");
      for (const char* lock : {"heroform.X", "heroform.1X"}) write_file(nodes + "/" + lock, "");
    }
  }

  pid_t start(StartGate& gate, const std::string& mode, int node, int account) {
    const std::string tag = mode + std::to_string(node);
    Job job{HEROFORM_BINARY,
            {mode, std::to_string(node), std::to_string(account), game},
            nodes,
            root / ("logs/" + tag + ".out"),
            root / ("logs/" + tag + ".err"),
            {}};
    return gate.spawn(job);
  }

  void expect_quiet(const std::string& tag) {
    EXPECT_EQ(read_file(root / ("logs/" + tag + ".out")), "") << tag;
    EXPECT_EQ(read_file(root / ("logs/" + tag + ".err")), "") << tag;
  }

  TempDir root;
  std::string game;
  std::string nodes;
};

// 48 imports, each of its own account from its own node's text file (nodes
// 0-47: five groups of nodes that share a text lock), and 32 exports at the
// same moment: 16 of records that nobody changes, 16 of records that are
// being imported.
TEST_P(ConcurrentNodes, EveryAccountHoldsExactlyItsValues) {
  constexpr int kWriters = 48;
  constexpr int kQuietReaders = 16;   // accounts 48-63, nodes 100-115
  constexpr int kRacingReaders = 16;  // accounts 0-15, nodes 200-215
  for (int n = 0; n < kWriters; ++n) {
    write_file(nodes + "/heroform." + std::to_string(n), lines_for(n));
  }

  std::map<std::string, pid_t> runs;
  const std::int64_t started = now_us();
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
  for (const auto& [tag, pid] : runs) EXPECT_EQ(wait_exit(pid), 0) << tag;
  const std::int64_t took = now_us() - started;
  std::printf("%zu runs at once (%d W, %d R), %s: all done in %lld ms\n", runs.size(), kWriters,
              kQuietReaders + kRacingReaders, GetParam().name, static_cast<long long>(took / 1000));
  for (const auto& [tag, pid] : runs) expect_quiet(tag);

  const std::string after = read_file(game + "/player.dat");
  ASSERT_EQ(after.size(), kAccounts * kRecordSize);
  for (int n = 0; n < kAccounts; ++n) {
    const player_record want =
        n < kWriters ? imported(n) : patterned_record(static_cast<std::uint16_t>(n));
    EXPECT_EQ(record_of(after, n), record_bytes(want)) << "account " << n;
  }
  for (int i = 0; i < kQuietReaders; ++i) {
    const int account = kWriters + i;
    EXPECT_EQ(read_file(nodes + "/heroform." + std::to_string(100 + i)),
              format_hero_form(static_cast<std::int16_t>(account),
                               patterned_record(static_cast<std::uint16_t>(account))));
  }
  for (std::int16_t a = 0; a < kRacingReaders; ++a) {
    // The record before its import or after it, whole, never a mix.
    const std::string text = read_file(nodes + "/heroform." + std::to_string(200 + a));
    const std::string before = format_hero_form(a, patterned_record(static_cast<std::uint16_t>(a)));
    const std::string later = format_hero_form(a, imported(a));
    EXPECT_TRUE(text == before || text == later) << "export of account " << a << ":\n" << text;
  }
  EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"});
  std::vector<std::string> texts;
  for (int n = 0; n < kWriters; ++n) texts.push_back("heroform." + std::to_string(n));
  for (int i = 0; i < kQuietReaders; ++i) texts.push_back("heroform." + std::to_string(100 + i));
  for (int i = 0; i < kRacingReaders; ++i) texts.push_back("heroform." + std::to_string(200 + i));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(list_dir(nodes), texts);  // no lock file, no temporary file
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
  player_record want = patterned_record(kAccount);
  const std::int64_t started = now_us();
  for (int round = 0; round < rounds; ++round) {
    if (GetParam().left_behind && round > 0) write_file(game + "/player.daX", "");
    std::vector<pid_t> runs;
    StartGate gate;
    for (int i = 0; i < 8; ++i) {
      const int node = i * 10 + round;
      const int value = 1000 * (round + 1) + i;
      write_file(nodes + "/heroform." + std::to_string(node),
                 std::string(fields[i].key) + " " + std::to_string(value) + "\r\n");
      set_number(want, fields[i].pos, fields[i].width, value);
      runs.push_back(start(gate, "W", node, kAccount));
    }
    gate.open();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(wait_exit(runs[i]), 0) << "round " << round << " run " << i;
    }
    const std::string after = read_file(game + "/player.dat");
    ASSERT_EQ(after.size(), kAccounts * kRecordSize);
    EXPECT_EQ(record_of(after, kAccount), record_bytes(want)) << "round " << round;
    std::string others = after;
    others.replace(kAccount * kRecordSize, kRecordSize,
                   record_of(player_file_bytes(kAccounts), kAccount));
    EXPECT_EQ(others, player_file_bytes(kAccounts)) << "round " << round;
    EXPECT_EQ(list_dir(game), std::vector<std::string>{"player.dat"}) << "round " << round;
  }
  std::printf("%d rounds of 8 imports at once into account %d, %s: %lld ms\n", rounds, kAccount,
              GetParam().name, static_cast<long long>((now_us() - started) / 1000));
}

INSTANTIATE_TEST_SUITE_P(Scenes, ConcurrentNodes,
                         ::testing::Values(Scene{"free locks", false},
                                           Scene{"locks left behind", true}),
                         [](const auto& scene) {
                           return std::string(scene.param.left_behind ? "LeftBehindLocks"
                                                                      : "FreeLocks");
                         });

}  // namespace
