// Backups taken while four writers change every account over and over:
// each writer adds 1 to a field of its own in every record at once, so
// that a copy whose records are all of one moment holds one value of each
// such field in all its records, and later copies never hold less.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/records.h"

namespace {

using namespace testing_support;

constexpr int kPlayers = 64;
constexpr int kChanges = 12;  // of each writer
constexpr int kBackups = 16;
const char* const kFields[] = {"Kids", "Gems", "Lays", "PlayerKills"};

std::int64_t number(const PlayerRecord& r, std::string_view key) {
  return number_value(field_named(key), r);
}

TEST(BackupMoment, EveryRecordOfACopyIsOfOneMomentWhileFourWritersChangeThemAll) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "game").c_str(), 0755), 0);
  std::string start;
  for (int a = 0; a < kPlayers; ++a) {
    PlayerRecord r = sound_record(static_cast<std::uint16_t>(a));
    for (const char* key : kFields) store_le(&r.bytes[field_named(key).pos], 2, 0);
    start += record_bytes(r);
  }
  write_file(dir / "game/player.dat", start);

  std::map<std::string, pid_t> writers;
  {
    StartGate gate;
    for (const char* key : kFields) {
      // Each writer one shell loop of runs, one after another.
      std::string loop = "for i in $(seq " + std::to_string(kChanges) + "); do '" +
                         HEROFORM_BINARY + "' --set " + key + "+=1 game all || exit 1; done";
      writers[key] = gate.start({"/bin/sh", "-c", loop}, dir.path(), dir / key);
    }
    gate.open();
  }
  std::vector<std::int64_t> last(std::size(kFields), 0);
  int copies = 0;
  int midway = 0;  // copies taken while a writer was part way
  for (int b = 0; b < kBackups; ++b) {
    const std::string copy = "copy" + std::to_string(b) + ".dat";
    const RunResult run = run_heroform({"--backup", copy, "game"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string bytes = read_file(dir / copy);
    ASSERT_EQ(bytes.size(), start.size());
    ++copies;
    for (std::size_t f = 0; f < std::size(kFields); ++f) {
      const std::int64_t first = number(record_at(bytes, 0), kFields[f]);
      for (int a = 1; a < kPlayers; ++a) {
        EXPECT_EQ(number(record_at(bytes, static_cast<std::size_t>(a)), kFields[f]), first)
            << "copy " << b << ", " << kFields[f] << " of account " << a;
      }
      EXPECT_GE(first, last[f]) << "copy " << b << ", " << kFields[f];
      last[f] = first;
      if (first > 0 && first < kChanges) ++midway;
    }
  }
  for (const auto& [key, pid] : writers) {
    EXPECT_EQ(finish(pid, 240000).exit_code, 0) << key << ": " << read_file(dir / (key + ".err"));
  }
  const std::string after = read_file(dir / "game/player.dat");
  for (int a = 0; a < kPlayers; ++a) {
    for (const char* key : kFields) {
      EXPECT_EQ(number(record_at(after, static_cast<std::size_t>(a)), key), kChanges);
    }
  }
  EXPECT_EQ(copies, kBackups);
  std::printf("%d of %d copies' fields taken while their writer was part way\n", midway,
              copies * static_cast<int>(std::size(kFields)));
}

}  // namespace
