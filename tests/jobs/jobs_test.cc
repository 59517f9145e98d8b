// Whole jobs, from the command line's words through run_job, against the
// scripted system: the export and the import of a record through the text
// file, --set on every account, a text file of another account, and each
// call of an import failing in turn; every byte of the player file and of
// the text file checked afterwards, the exit code and the error line, the
// handles and the lock files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "jobs/run_job.h"
#include "platform/system.h"
#include "record/player_record.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::call_name;
using testing_support::record_at;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;
using testing_support::sound_file;

const std::string kPlayer = "lord/player.dat";
// The text file, in a directory of its own.
const std::string kText = "jobs-scripted-dir/heroform.1";
const std::string kIoWords = "Input/output error";  // EIO, as the C library words it

// How a job ended: the exit code main gives, and the lines of its error.
struct Outcome {
  int code = 0;
  std::vector<std::string> lines;
};

// Runs the job of the command line `words` (after the program's name) on `system`.
Outcome run(platform::System& system, std::vector<const char*> words) {
  words.insert(words.begin(), "heroform");
  const Invocation job = parse_command_line(words);
  if (!job.error.empty()) ADD_FAILURE() << "the command line is refused: " << job.error;
  try {
    run_job(system, job, choose_encodings(job, false));
  } catch (const Failure& failure) {
    return {failure.exit_code(), failure.lines()};
  }
  return {};
}

// A game directory of three sound records, whose every field the text form
// carries back unchanged.
struct Game {
  ScriptedSystem system;
  std::string original = sound_file(3);
  Game() { system.add_bytes(kPlayer, original); }

  // The names of the files there, the player file and the text file among them.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& [name, id] : system.files) all.push_back(name);
    return all;
  }
};

// The export of `account`'s record in `file` with its line of GoldInBank
// set to `gold`.
std::string edited_export(const std::string& file, std::int16_t account, const std::string& gold) {
  std::string text = format_text_form(account, record_at(file, static_cast<std::size_t>(account)));
  const std::size_t at = text.find("\r\nGoldInBank ") + 2;
  return text.replace(at, text.find('\r', at) - at, "GoldInBank " + gold);
}

// `file` with field `f` of every record set as `value` gives it from its old one.
template <typename Value>
std::string with_field(std::string file, const Field& f, Value value) {
  for (std::size_t account = 0; account * kRecordSize < file.size(); ++account) {
    PlayerRecord record = record_at(file, account);
    store_le(record.bytes.data() + f.pos, f.width(),
             static_cast<std::uint32_t>(value(account, number_value(f, record))));
    file.replace(account * kRecordSize, kRecordSize, record_bytes(record));
  }
  return file;
}

TEST(Jobs, AnExportEditedAndImportedChangesOnlyTheEditedFieldsBytes) {
  Game game;
  ASSERT_EQ(run(game.system, {"-f", kText.c_str(), "R", "1", "1", "lord"}).code, 0);
  EXPECT_EQ(game.system.bytes(kText), format_text_form(1, record_at(game.original, 1)));
  EXPECT_EQ(game.system.bytes(kPlayer), game.original);

  const std::string edited = edited_export(game.original, 1, "777");
  game.system.add_bytes(kText, edited);
  ASSERT_EQ(run(game.system, {"-f", kText.c_str(), "W", "1", "1", "lord"}).code, 0);
  const Field& gold = field_named("GoldInBank");
  EXPECT_EQ(game.system.bytes(kPlayer),
            with_field(game.original, gold, [](std::size_t account, std::int64_t old) {
              return account == 1 ? 777 : old;
            }));
  EXPECT_EQ(game.system.bytes(kText), edited);
  EXPECT_EQ(game.names(), (std::vector<std::string>{kText, kPlayer}));
  EXPECT_EQ(game.system.open_handles(), 0);
}

TEST(Jobs, SetOnAllAccountsChangesTheFieldOfEveryRecordAndNothingElse) {
  Game game;
  ASSERT_EQ(run(game.system, {"--set", "GoldInBank+=5", "lord", "all"}).code, 0);
  EXPECT_EQ(game.system.bytes(kPlayer),
            with_field(game.original, field_named("GoldInBank"),
                       [](std::size_t, std::int64_t old) { return old + 5; }));
  EXPECT_EQ(game.names(), std::vector<std::string>{kPlayer});
  EXPECT_EQ(game.system.open_handles(), 0);
}

// The text file of account 2 imported as account 1's: refused with
// nothing written, with --strict or without, unless --to-account says
// that is meant.
TEST(Jobs, AnotherAccountsExportIsRefusedUnlessToAccountAppliesIt) {
  struct Row {
    bool strict;
    bool to_account;
    int code;
    std::string error;  // on standard error
  };
  const std::string refused = "heroform: " + kText +
                              ": is the export of account 2, not of account 1; " +
                              "nothing changed (--to-account applies it)\n";
  const Row rows[] = {
      {.strict = false, .to_account = false, .code = kExitNotDone, .error = refused},
      {.strict = true, .to_account = false, .code = kExitNotDone, .error = refused},
      {.strict = false, .to_account = true, .code = 0, .error = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.strict ? "--strict" : "without --strict") +
                 (row.to_account ? " --to-account" : ""));
    Game game;
    const std::string text = format_text_form(2, record_at(game.original, 2));
    game.system.add_bytes(kText, text);
    std::vector<const char*> words = {"-f", kText.c_str(), "W", "1", "1", "lord"};
    if (row.strict) words.insert(words.begin(), "--strict");
    if (row.to_account) words.insert(words.begin(), "--to-account");

    testing::internal::CaptureStderr();
    const Outcome outcome = run(game.system, words);
    std::string error = testing::internal::GetCapturedStderr();
    for (const std::string& line : outcome.lines) error += "heroform: " + line + "\n";
    EXPECT_EQ(outcome.code, row.code);
    EXPECT_EQ(error, row.error);

    // Applied, account 1 takes every field that the import reads back from
    // account 2's; the bytes that no key names stay its own.
    std::string want = game.original;
    if (row.to_account) {
      for (const Field& f : player_fields) {
        if (!f.read_back) continue;
        want.replace(kRecordSize + f.pos, f.width(), game.original, 2 * kRecordSize + f.pos,
                     f.width());
      }
    }
    EXPECT_EQ(game.system.bytes(kPlayer), want);
    EXPECT_EQ(game.system.bytes(kText), text);
    EXPECT_EQ(game.names(), (std::vector<std::string>{kText, kPlayer}));
    EXPECT_EQ(game.system.open_handles(), 0);
  }
}

// A text file named as the player file in another case is refused, for
// the export and the import alike, before anything is opened.
TEST(Jobs, ATextFileThatIsThePlayerFileInAnotherCaseIsRefusedAndNothingTouched) {
  for (const char* mode : {"R", "W"}) {
    SCOPED_TRACE(mode);
    Game game;
    const std::string text = "lord/PLAYER.DAT";
    const Outcome outcome = run(game.system, {"-f", text.c_str(), mode, "1", "0", "lord"});
    EXPECT_EQ(outcome.code, kExitCommandLine);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{text + ": is the player file " + kPlayer});
    EXPECT_EQ(game.system.bytes(kPlayer), game.original);
    EXPECT_EQ(game.names(), std::vector<std::string>{kPlayer});
    EXPECT_EQ(game.system.open_handles(), 0);
  }
}

// The styles of system the fault table runs under: as POSIX, and as
// Windows (names matched ignoring case, a deleted name kept while open
// elsewhere, no flocks).
struct Style {
  const char* name;
  bool windows;
};
const Style kStyles[] = {{.name = "", .windows = false}, {.name = "Windows: ", .windows = true}};

// An import of an edited export with each of its calls failing in turn:
// done, or ended with exit code 2 and one error line naming a file of the
// job with the fault's words; the record all old, or all new where the
// error says that it was written but not confirmed; no handle open and no
// lock file left, unless its removal is what failed.
TEST(Jobs, AnImportWithAnyCallFailingWritesTheRecordWholeOrNotAtAll) {
  const auto scene = [](const Style& style, Game& game) {
    if (style.windows) {
      game.system.names_fold = game.system.deleted_names_linger = true;
      game.system.flocks = false;
    }
    game.system.add_bytes(kText, edited_export(game.original, 1, "777"));
  };
  const std::vector<const char*> words = {"-f", kText.c_str(), "W", "1", "1", "lord"};
  for (const Style& style : kStyles) {
    Game clean;
    scene(style, clean);
    ASSERT_EQ(run(clean.system, words).code, 0);
    const std::string done = clean.system.bytes(kPlayer);
    ASSERT_NE(done, clean.original);
    std::map<Call, int> counts;
    for (const Call call : clean.system.log) {
      const int nth = ++counts[call];
      SCOPED_TRACE(std::string(style.name) + call_name(call) + " #" + std::to_string(nth) +
                   " fails");
      Game game;
      scene(style, game);
      game.system.fail(call, nth, EIO);
      testing::internal::CaptureStderr();
      const Outcome outcome = run(game.system, words);
      testing::internal::GetCapturedStderr();  // the warnings of a lock done without

      bool unconfirmed = false;
      if (outcome.code != 0) {
        EXPECT_EQ(outcome.code, kExitNotDone);
        ASSERT_EQ(outcome.lines.size(), 1u);
        const std::string& line = outcome.lines[0];
        EXPECT_TRUE(line.starts_with(kPlayer) || line.starts_with("lord/player.daX") ||
                    line.starts_with(kText))
            << line;
        EXPECT_TRUE(line.ends_with(": " + kIoWords)) << line;
        unconfirmed = line.find("not confirmed") != std::string::npos;
      }
      EXPECT_EQ(game.system.bytes(kPlayer),
                outcome.code == 0 || unconfirmed ? done : game.original);
      // A call that moves the bytes cannot fail unseen. (The text file's
      // close, call close #1, comes after its bytes are all read: it loses
      // nothing; a lock file's close gives its lock back whatever it
      // answers.)
      const bool data_close =
          call == Call::close && nth > 1 &&
          !clean.system.closed[static_cast<std::size_t>(nth - 1)].ends_with('X');
      if (call == Call::open_regular || call == Call::read || call == Call::read_some ||
          call == Call::write || call == Call::sync || data_close) {
        EXPECT_NE(outcome.code, 0) << "the import says it succeeded";
      }
      EXPECT_EQ(game.system.bytes(kText), clean.system.bytes(kText));
      EXPECT_EQ(game.system.open_handles(), 0);
      // A lock file's release is a look at its name and its removal.
      if (call != Call::look_kept && call != Call::remove) {
        EXPECT_EQ(game.names(), (std::vector<std::string>{kText, kPlayer}));
      }
    }
  }
}

}  // namespace

namespace {

// A transaction of three lines on three accounts: in the clean run the
// player file's lock is taken once and the records are written in one
// write and one sync; with each call failing in turn, the run is done or
// ends with exit code 2, and the player file is all old or, where the
// error says the new records were written but not confirmed, all new:
// never one line's change without the others.
TEST(Jobs, AnApplyWithAnyCallFailingChangesAllOrNothing) {
  const std::string moves = "jobs-scripted-dir/moves.txt";
  const std::string lines =
      "--set GoldInBank-=5 --require GoldInBank>=5 0\n"
      "--set GoldInBank+=3 1\n"
      "--set GoldInBank+=2 --set Kids:=Level 2\n";
  const std::vector<const char*> words = {"--apply", moves.c_str(), "lord"};
  Game clean;
  clean.system.add_bytes(moves, lines);
  ASSERT_EQ(run(clean.system, words).code, 0);
  const std::string done = clean.system.bytes(kPlayer);
  const Field& gold = field_named("GoldInBank");
  const std::int64_t level = number_value(field_named("Level"), record_at(clean.original, 2));
  std::string want = with_field(clean.original, gold, [](std::size_t account, std::int64_t old) {
    return old + (account == 0 ? -5 : account == 1 ? 3 : 2);
  });
  want = with_field(want, field_named("Kids"), [level](std::size_t account, std::int64_t old) {
    return account == 2 ? level : old;
  });
  EXPECT_EQ(done, want);
  EXPECT_EQ(clean.system.calls(Call::create), 1);  // the player file's lock file
  // The journal's rest and head, the player file's, the journal's broken head.
  EXPECT_EQ(clean.system.calls(Call::sync), 4);

  std::map<Call, int> counts;
  for (const Call call : clean.system.log) {
    const int nth = ++counts[call];
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth) + " fails");
    Game game;
    game.system.add_bytes(moves, lines);
    game.system.fail(call, nth, EIO);
    testing::internal::CaptureStderr();
    const Outcome outcome = run(game.system, words);
    testing::internal::GetCapturedStderr();  // the warnings of a lock done without
    bool unconfirmed = false;
    bool rolled_back = false;
    if (outcome.code != 0) {
      EXPECT_EQ(outcome.code, kExitNotDone);
      ASSERT_EQ(outcome.lines.size(), 1u);
      EXPECT_TRUE(outcome.lines[0].ends_with(": " + kIoWords)) << outcome.lines[0];
      unconfirmed = outcome.lines[0].find("not confirmed") != std::string::npos;
      // A journal that was kept is rolled back by the next run.
      if (outcome.lines[0].find("the next run rolls the change back") != std::string::npos) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(game.system, {"--recover", "lord"}).code, 0);
        testing::internal::GetCapturedStderr();
        rolled_back = true;
      }
    }
    EXPECT_EQ(game.system.bytes(kPlayer),
              (outcome.code == 0 || unconfirmed) && !rolled_back ? done : game.original);
    if (call == Call::read || call == Call::write || call == Call::sync) {
      EXPECT_NE(outcome.code, 0) << "the transaction says it succeeded";
    }
    EXPECT_EQ(game.system.bytes(moves), lines);
    EXPECT_EQ(game.system.open_handles(), 0);
  }
}

}  // namespace
