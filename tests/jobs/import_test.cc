// --import against the scripted system: the list's own JSON and CSV read
// back change nothing; an edited value changes that field alone; a record
// changed since its version was read refuses the whole import unless
// --force; rows without a version apply as --set; what --set refuses is
// refused. Every byte of the player file checked afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/encodings.h"
#include "jobs/run_job.h"
#include "record/player_record.h"
#include "record/record_version.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "text/reports.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::player_file_bytes;
using testing_support::record_at;
using testing_support::record_bytes;
using testing_support::ScriptedSystem;

// The import job gets its directory as a literal `lord/`, and the expected messages spell out both
// file names, so a change of either constant has to be made there too.
const std::string kPlayer = "lord/player.dat";
const std::string kInput = "edits/players.txt";

// Code 0 with an empty error means that the job ended without a Failure.
struct Outcome {
  int code = 0;
  std::string error;  // the first line
};

// Four records, accounts 0 to 3. `original` stays as it was built, whatever a job or change() does
// to the scripted file, so tests can compare against it.
struct Game {
  ScriptedSystem system;
  std::string original = player_file_bytes(4);
  Game() { system.add_bytes(kPlayer, original); }

  // --import of `text`, as the file kInput.
  Outcome import(const std::string& text, bool force = false) {
    system.add_bytes(kInput, text);
    Invocation job;
    job.action = Invocation::Action::import_rows;
    job.dir = "lord/";
    job.import_file = kInput;
    job.force = force;
    // Only a Failure becomes an Outcome; any other exception leaves import() and fails the test
    // that called it.
    try {
      run_job(system, job, choose_encodings(job, false));
    } catch (const Failure& failure) {
      return {failure.exit_code(), failure.lines().front()};
    }
    return {};
  }

  // Another program's change of a record's field.
  void change(std::size_t account, const char* key, std::int64_t value) {
    std::string bytes = system.bytes(kPlayer);
    PlayerRecord r = record_at(bytes, account);
    const Field& f = field_named(key);
    store_le(r.bytes.data() + f.pos, f.width(), static_cast<std::uint32_t>(value));
    // The record goes back at the same length, so the records behind it keep their offsets:
    // account 1 fills the bytes from kRecordSize up to 2 * kRecordSize.
    bytes.replace(account * kRecordSize, kRecordSize, record_bytes(r));
    system.add_bytes(kPlayer, bytes);
  }
};

// The list of every record of `file` in `format`, the CSV's header first;
// under `format.version` with the versions of the records of `versions`
// (by default `file`'s own), as a list taken before they changed shows them.
std::string listed(const std::string& file, ListFormat format, std::string versions = "") {
  // `versions` needs at least as many records as `file`, since the loop below takes a version from
  // it for each account of `file`.
  if (versions.empty()) versions = file;
  // Each row therefore names every field, not just an edited one, so applying a row sets the whole
  // record to the listed values.
  format.fields = fields_named("all", nullptr);
  std::string out;
  if (format.csv) append_csv_header(out, format);
  // The header is written while `format.version` is still set, so that it has the version's
  // column. The flag is then cleared for the rows, because append_list_line is given only the
  // record of `file`, while the version may have to come from `versions`; the loop puts it in by
  // hand.
  const bool with_version = format.version;
  format.version = false;
  for (std::size_t a = 0; a * kRecordSize < file.size(); ++a) {
    std::string line;
    append_list_line(line, static_cast<std::int64_t>(a), record_at(file, a), format);
    if (with_version) {
      std::string version;
      append_record_version(version, record_at(versions, a));
      // The version goes in behind the account, the first value of a line:
      // `{"account":1,"Level":3}` becomes `{"account":1,"version":"V","Level":3}`, and the CSV's
      // `1,3` becomes `1,V,3`. The brace is searched for as well, for a JSON line that holds
      // nothing but the account.
      const std::size_t after = line.find_first_of(",}");
      line.insert(after, format.json ? ",\"version\":\"" + version + "\"" : "," + version);
    }
    out += line;
  }
  return out;
}

// `file` with field `key` of `account` set to `value`.
std::string with(std::string file, std::size_t account, const char* key, std::int64_t value) {
  PlayerRecord r = record_at(file, account);
  const Field& f = field_named(key);
  // The cast wraps a negative value modulo 2^32: -1 becomes 0xFFFFFFFF, whose low bytes are -1 at
  // a narrower width too.
  store_le(r.bytes.data() + f.pos, f.width(), static_cast<std::uint32_t>(value));
  return file.replace(account * kRecordSize, kRecordSize, record_bytes(r));
}

// The order matters: the test of changed records picks the two forms with versions by their
// indices, 1 and 3.
const ListFormat kForms[] = {
    {.json = true}, {.json = true, .version = true}, {.csv = true}, {.csv = true, .version = true}};

// Patterned records hold every kind of byte in their names, bytes behind
// a name's length, control bytes: the list's lines read back change none.
TEST(Import, TheListsOwnLinesChangeNothing) {
  for (const ListFormat& format : kForms) {
    SCOPED_TRACE(std::string(format.json ? "JSON" : "CSV") + (format.version ? ", versions" : ""));
    Game game;
    const Outcome outcome = game.import(listed(game.original, format));
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(game.system.bytes(kPlayer), game.original);
    // A rewrite with equal bytes would pass the comparison above; the count shows that nothing was
    // written at all.
    EXPECT_EQ(game.system.calls(Call::write), 0);
    EXPECT_EQ(game.system.open_handles(), 0);
  }
}

TEST(Import, AnEditedValueChangesThatFieldAlone) {
  for (const ListFormat& format : kForms) {
    SCOPED_TRACE(std::string(format.json ? "JSON" : "CSV") + (format.version ? ", versions" : ""));
    Game game;
    // `want` is both the list's contents and the file expected afterwards. The versions come from
    // `game.original`, the file the import finds, so that the edited row still counts as taken
    // from the current record.
    const std::string want = with(game.original, 2, "GoldInBank", 777);
    const Outcome outcome = game.import(listed(want, format, game.original));
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(game.system.bytes(kPlayer), want);
    EXPECT_EQ(game.system.calls(Call::sync), 1);  // one record: no journal
  }
}

TEST(Import, ARecordChangedSinceItsVersionRefusesAllUnlessForced) {
  for (const ListFormat& format : {kForms[1], kForms[3]}) {
    SCOPED_TRACE(format.json ? "JSON" : "CSV");
    for (const bool force : {false, true}) {
      Game game;
      // The edit is to account 0, which nobody else changes; accounts 1 and 3 change below. The
      // refusal thus has to hold back a row whose own version still matches.
      const std::string text = listed(with(game.original, 0, "Gems", 5), format, game.original);
      game.change(1, "Gems", 41);  // since the export
      game.change(3, "Level", 2);
      // Taken after both changes, since a refused import must keep the other program's values, not
      // bring back the original ones.
      const std::string changed = game.system.bytes(kPlayer);
      const Outcome outcome = game.import(text, force);
      if (force) {
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        // The expected file is built from `original`, not `changed`: the rows of accounts 1 and 3
        // list every field as it was, so forcing them through undoes the other program's Gems and
        // Level.
        EXPECT_EQ(game.system.bytes(kPlayer), with(game.original, 0, "Gems", 5));
      } else {
        EXPECT_EQ(outcome.code, kExitNotDone);
        EXPECT_EQ(outcome.error,
                  "lord/player.dat: 2 records changed since their version was read (accounts 1, "
                  "3); nothing changed (--force applies the edits all the same)");
        EXPECT_EQ(game.system.bytes(kPlayer), changed);
      }
    }
  }
}

TEST(Import, RowsWithoutAVersionApplyAsSet) {
  Game game;
  // No row below names Kids, so the 41 must survive, and without a version the change is no reason
  // to refuse.
  game.change(1, "Kids", 41);
  const std::string changed = game.system.bytes(kPlayer);
  // Account 1 has two rows, and both take effect: Level from the first, GoldInHand from the third.
  // An empty version counts as none, and a number may stand in quotes.
  const Outcome outcome = game.import(
      "{\"account\":1,\"Level\":12}\n"
      "{\"account\":3,\"version\":\"\",\"Gems\":-1}\n"
      "{\"account\":1,\"GoldInHand\":\"99\"}\n");
  EXPECT_EQ(outcome.code, 0) << outcome.error;
  EXPECT_EQ(game.system.bytes(kPlayer),
            with(with(with(changed, 1, "Level", 12), 3, "Gems", -1), 1, "GoldInHand", 99));
}

TEST(Import, WhatSetRefusesIsRefusedAndNothingChanges) {
  const struct {
    const char* what;
    std::string text;
    int code;
    std::string error;
  } cases[] = {
      {"an unknown key", "{\"account\":1,\"Level\":3}\n{\"account\":2,\"Levl\":3}\n", kExitNotDone,
       "edits/players.txt:2: Levl=3: unknown key; did you mean Level?"},
      {"a number beyond its field", "account,Level\r\n1,40000\r\n", kExitNotDone,
       "edits/players.txt:2: Level=40000: beyond the field's range, -32768 to 32767"},
      {"a fraction", "{\"account\":1,\"Level\":1.5}", kExitNotDone,
       "edits/players.txt:1: Level=1.5: characters after the number"},
      {"a text too long", "{\"account\":1,\"Name\":\"123456789012345678901\"}", kExitNotDone,
       "edits/players.txt:1: Name=123456789012345678901: 21 characters, but the field holds 20"},
      {"an account beyond the file", "{\"account\":1,\"Level\":3}\n{\"account\":4,\"Level\":3}\n",
       kExitNoRecord,
       "edits/players.txt:2: lord/player.dat: no record for account 4: the file holds 4 records"},
      {"no account", "{\"Level\":3}", kExitNotDone, "edits/players.txt:1: no account"},
      {"an account that is none", "account,Level\r\n1-2,3\r\n", kExitNotDone,
       "edits/players.txt:2: account '1-2': must be a number from 0 to 32767"},
      {"an account twice", "account,Level,Account\r\n1,3,2\r\n", kExitNotDone,
       "edits/players.txt:2: key 'Account' named twice"},
      {"a key twice", "account,Level,level\r\n1,3,2\r\n", kExitNotDone,
       "edits/players.txt:2: key 'level' named twice"},
      {"a version that is none", "{\"account\":1,\"version\":\"12\"}", kExitNotDone,
       "edits/players.txt:1: version '12': must be a version as --with-version shows it"},
      {"a zero byte in a text", "{\"account\":1,\"Name\":\"A\\u0000B\"}", kExitNotDone,
       "edits/players.txt:1: Name=A\\x00B: holds a zero byte, which ends a text"},
      {"a value far too long", "{\"account\":1,\"Level\":\"" + std::string(5000, '1') + "\"}",
       kExitNotDone,
       "edits/players.txt:1: Level=" + std::string(5000, '1') +
           ": beyond the field's range, -32768 to 32767"},
      {"a JSON fault", "{\"account\":1,\"Level\":3}\n{\"account\":2,", kExitNotDone,
       "edits/players.txt:2: expected a member's name in double quotes"},
  };
  for (const auto& c : cases) {
    // A new game for each case, so that no case sees what an earlier one left behind.
    Game game;
    const Outcome outcome = game.import(c.text);
    EXPECT_EQ(outcome.code, c.code) << c.what;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(game.system.bytes(kPlayer), game.original) << c.what;
    // The failure path has to close its files as well, whether the fault lies in the text or in
    // the player file's size.
    EXPECT_EQ(game.system.open_handles(), 0) << c.what;
  }
}

}  // namespace
