// Real runs against a program that holds a record lock as the game does:
// a run that waits for that record keeps no lock file meanwhile, so that a
// --set of a free account is done at once; the waiting run is done once
// the program lets go. Exit codes, output and every byte of the game
// directory are checked afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/records.h"
#include "text/dos_text.h"
#include "text/text_form.h"

namespace {

using testing_support::exists;
using testing_support::finish;
using testing_support::list_dir;
using testing_support::read_file;
using testing_support::start;
using testing_support::TempDir;
using testing_support::write_file;

using Clock = std::chrono::steady_clock;

constexpr long kRecord = static_cast<long>(kRecordSize);

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The player file with `line` imported into record `account`.
std::string with_line(std::string players, int account, const std::string& line) {
  PlayerRecord record;
  std::copy_n(players.begin() + account * kRecord, kRecordSize, record.bytes.begin());
  import_lines(MemorySource(line), "text", false).apply_to(record);
  std::copy(record.bytes.begin(), record.bytes.end(), players.begin() + account * kRecord);
  return players;
}

// Waits until `out`.out holds `text`, for up to 10 s.
bool says(const std::string& out, const std::string& text) {
  for (int waited = 0; waited < 10000; ++waited) {
    if (exists(out + ".out") && read_file(out + ".out") == text) return true;
    testing_support::pause_us(1000);
  }
  return false;
}

TEST(HandBack, ASetOfAFreeAccountGoesOnWhileARunWaitsForAHeldRecord) {
  TempDir dir;
  TempDir outputs;
  const std::string lord = dir / "lord";
  const std::string player_file = lord + "/player.dat";
  ::mkdir(lord.c_str(), 0777);
  const std::string players = testing_support::player_file_bytes(6);
  write_file(player_file, players);

  const std::string locker_out = outputs / "locker";
  const pid_t locker =
      start({RANGE_LOCKER, player_file, std::to_string(2 * kRecord), std::to_string(kRecord), "w"},
            dir.path(), locker_out);
  ASSERT_TRUE(says(locker_out, "locked\n")) << "the locker did not lock";

  const std::string waiting_out = outputs / "waiting";
  const pid_t waiting =
      start({HEROFORM_BINARY, "--set", "Gems=7", "lord", "2"}, dir.path(), waiting_out);
  testing_support::pause_us(500000);  // the run waits for record 2 by then
  EXPECT_EQ(testing_support::exit_code_if_ended(waiting), -1) << read_file(waiting_out + ".err");

  const auto begin = Clock::now();
  const auto free_run =
      testing_support::run_heroform({"--set", "Gems=42", "lord", "4"}, dir.path());
  const long took = ms_since(begin);
  EXPECT_EQ(free_run.exit_code, 0) << free_run.err;
  EXPECT_EQ(free_run.out, "");
  EXPECT_EQ(free_run.err, "");
  EXPECT_LT(took, 1000) << "the run of a free account was held up";
  EXPECT_TRUE(read_file(player_file) == with_line(players, 4, "Gems 42\r\n"));
  EXPECT_EQ(testing_support::exit_code_if_ended(waiting), -1) << read_file(waiting_out + ".err");

  ::kill(locker, SIGTERM);
  finish(locker);
  const auto end = finish(waiting, 20000);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(read_file(waiting_out + ".out"), "");
  EXPECT_EQ(read_file(waiting_out + ".err"), "");
  EXPECT_TRUE(read_file(player_file) ==
              with_line(with_line(players, 4, "Gems 42\r\n"), 2, "Gems 7\r\n"));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"lord"});
  EXPECT_EQ(list_dir(lord), std::vector<std::string>{"player.dat"});
}

}  // namespace
