// Transactions at once: many --apply runs move gold among eight players
// (some of them refused as a whole by a --require of their last line),
// with --set runs of every account and imports mixed in. Each transaction
// is applied whole or not at all under one hold of the player lock, so
// the total gold is exact after every round, and after a transaction
// killed at any of its writes and syncs and the recovery that follows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using namespace testing_support;

constexpr int kPlayers = 8;
constexpr std::int64_t kStartGold = 10000;
constexpr int kRounds = 4;
constexpr int kTransactions = 24;  // each round
constexpr int kSets = 4;           // --set Kids+=1 of every account, each round
constexpr int kImports = 4;        // W of Gems into accounts 0-3, each round

std::int64_t number(const PlayerRecord& r, std::string_view key) {
  return number_value(field_named(key), r);
}

std::string name_of(int player) { return "Player " + std::to_string(player); }

// Transaction t of round `round`: two or three transfers among the
// players, by name and by number; every sixth ends in a line whose
// --require no account meets, so that nothing of it may land.
std::string transaction(int round, int t) {
  std::string lines =
      "# round " + std::to_string(round) + ", transaction " + std::to_string(t) + "\n";
  const int transfers = 2 + t % 2;
  for (int i = 0; i < transfers; ++i) {
    const int from = (t * 3 + i + round) % kPlayers;
    const int to = (from + 1 + (t + i) % (kPlayers - 1)) % kPlayers;
    const std::string amount = std::to_string(100 + (t * 37 + i * 101 + round * 13) % 2900);
    lines += "--set GoldInBank-=" + amount + " --require GoldInBank>=" + amount + " '@" +
             name_of(from) + "'\n";
    lines += "--set GoldInBank+=" + amount + " " + std::to_string(to) + "\n";
  }
  if (t % 6 == 5) lines += "--set GoldInBank-=1 --require GoldInBank>=1000000000 0-7\n";
  return lines;
}

// The player file of the eight players, each with kStartGold in the bank
// and no kids, laid out in dir/game.
std::string lay_out_players(const TempDir& dir) {
  EXPECT_EQ(::mkdir((dir / "game").c_str(), 0755), 0);
  std::string start_file;
  for (int a = 0; a < kPlayers; ++a) {
    PlayerRecord r = sound_record(static_cast<std::uint16_t>(a));
    const Field& name = field_named("Name");
    const std::string text = name_of(a);
    r.bytes[name.pos] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < name.capacity; ++i) {
      r.bytes[name.pos + 1 + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
    store_le(&r.bytes[field_named("GoldInBank").pos], 4, kStartGold);
    store_le(&r.bytes[field_named("Kids").pos], 2, 0);
    start_file += record_bytes(r);
  }
  write_file(dir / "game/player.dat", start_file);
  return start_file;
}

std::int64_t total_gold(const std::string& file) {
  std::int64_t total = 0;
  for (int a = 0; a < kPlayers; ++a) {
    total += number(record_at(file, static_cast<std::size_t>(a)), "GoldInBank");
  }
  return total;
}

TEST(Transfers, TheTotalGoldIsExactAfterEveryRound) {
  TempDir dir;
  const std::string start_file = lay_out_players(dir);

  int applied = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::map<std::string, pid_t> runs;
    {
      StartGate gate;
      for (int t = 0; t < kTransactions; ++t) {
        const std::string file = "t" + std::to_string(t) + ".txt";
        write_file(dir / file, transaction(round, t));
        runs["apply" + std::to_string(t)] =
            gate.start({HEROFORM_BINARY, "--apply", file, "game"}, dir.path(),
                       dir / ("apply" + std::to_string(t)));
      }
      for (int s = 0; s < kSets; ++s) {
        runs["set" + std::to_string(s)] = gate.start(
            {HEROFORM_BINARY, "--set", "Kids+=1", "--where", "GoldInBank>=0", "game", "all"},
            dir.path(), dir / ("set" + std::to_string(s)));
      }
      for (int w = 0; w < kImports; ++w) {
        write_file(dir / ("heroform." + std::to_string(w)),
                   "Account " + std::to_string(w) + "\r\nGems " + std::to_string(round) + "\r\n");
        runs["W" + std::to_string(w)] =
            gate.start({HEROFORM_BINARY, "W", std::to_string(w), std::to_string(w), "game"},
                       dir.path(), dir / ("W" + std::to_string(w)));
      }
      gate.open();
    }
    for (const auto& [tag, pid] : runs) {
      const int code = finish(pid, 240000).exit_code;
      const std::string err = read_file(dir / (tag + ".err"));
      EXPECT_EQ(read_file(dir / (tag + ".out")), "") << tag;
      if (tag.starts_with("apply") && code == 2) {
        // Refused as a whole: a --require not met, said once.
        EXPECT_NE(err.find("does not meet it; nothing changed\n"), std::string::npos) << tag;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << tag << ": " << err;
        ++refused;
        continue;
      }
      EXPECT_EQ(code, 0) << tag << ": " << err;
      EXPECT_EQ(err, "") << tag;
      if (tag.starts_with("apply")) ++applied;
    }

    const std::string after = read_file(dir / "game/player.dat");
    ASSERT_EQ(after.size(), start_file.size());
    std::int64_t total = 0;
    for (int a = 0; a < kPlayers; ++a) {
      const PlayerRecord got = record_at(after, static_cast<std::size_t>(a));
      const std::int64_t gold = number(got, "GoldInBank");
      EXPECT_GE(gold, 0) << "round " << round << ", account " << a;
      total += gold;
      EXPECT_EQ(number(got, "Kids"), (round + 1) * kSets) << "round " << round << ", account " << a;
      if (a < kImports) {
        EXPECT_EQ(number(got, "Gems"), round) << "account " << a;
      }
      // Every other byte as it was.
      PlayerRecord want = record_at(start_file, static_cast<std::size_t>(a));
      for (const char* key : {"GoldInBank", "Kids", "Gems"}) {
        const Field& f = field_named(key);
        std::copy_n(got.bytes.begin() + f.pos, f.width(), want.bytes.begin() + f.pos);
      }
      EXPECT_EQ(record_bytes(got), record_bytes(want)) << "account " << a;
    }
    EXPECT_EQ(total, kPlayers * kStartGold) << "round " << round;
    EXPECT_EQ(list_dir(dir / "game"), std::vector<std::string>{"player.dat"});
  }
  // Every sixth transaction cannot be applied; the others may all be.
  EXPECT_GE(refused, kRounds * (kTransactions / 6));
  std::printf("%d transactions applied, %d refused as a whole, over %d rounds\n", applied, refused,
              kRounds);
}

// A transaction killed at its Nth write or sync while three others run:
// whatever the point, once the runs have ended and a recovery has run,
// every transaction is in the file whole or not at all.
TEST(Transfers, AKilledTransactionLeavesTheTotalExactAfterTheRecovery) {
#ifdef HEROFORM_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime does not work under strace";
#endif
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const struct {
    const char* call;
    int nth;
  } points[] = {{"write", 1},    {"fsync", 1}, {"fsync", 2},  {"pwrite64", 1},
                {"pwrite64", 2}, {"fsync", 3}, {"unlink", 1}, {"fsync", 4}};
  for (const auto& point : points) {
    const std::string where = std::string(point.call) + " #" + std::to_string(point.nth);
    SCOPED_TRACE(where);
    TempDir dir;
    const std::string start_file = lay_out_players(dir);
    std::map<std::string, pid_t> runs;
    {
      StartGate gate;
      for (int t = 0; t < 4; ++t) {
        const std::string file = "t" + std::to_string(t) + ".txt";
        write_file(dir / file, transaction(0, t));
        std::vector<std::string> argv = {HEROFORM_BINARY, "--apply", file, "game"};
        if (t == 0) {
          argv.insert(argv.begin(), {strace, "-qq", "-o", "/dev/null", "-e",
                                     "inject=" + std::string(point.call) +
                                         ":signal=KILL:when=" + std::to_string(point.nth)});
        }
        runs["apply" + std::to_string(t)] =
            gate.start(argv, dir.path(), dir / ("apply" + std::to_string(t)));
      }
      gate.open();
    }
    for (const auto& [tag, pid] : runs) {
      const int code = finish(pid, 240000).exit_code;
      EXPECT_TRUE(code == 0 || (tag == "apply0" && code == 137))
          << tag << ": " << code << ": " << read_file(dir / (tag + ".err"));
    }
    const RunResult recovery = run_heroform({"--recover", "game"}, dir.path());
    EXPECT_EQ(recovery.exit_code, 0) << recovery.err;
    const std::string after = read_file(dir / "game/player.dat");
    ASSERT_EQ(after.size(), start_file.size());
    EXPECT_EQ(total_gold(after), kPlayers * kStartGold);
    EXPECT_EQ(list_dir(dir / "game"), std::vector<std::string>{"player.dat"});
  }
}

}  // namespace
