// The end-to-end table of what scripts read and give back: every account
// named must exist, a name must be one player's where one value is asked
// for, --get's JSON, CSV and account column, a name matched whole in the
// form the list shows it, the round trip of every byte from the output
// into --set and @NAME, --keys, and a reader of the output that goes
// away or a disk that is full. Part of heroform_cases, so it runs against
// the Windows build under wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/cp437.h"
#include "text/field_edit.h"
#include "text/field_value.h"
#include "text/reports.h"

namespace {

using namespace testing_support;

// A patterned record with this name (its length byte the name's, the rest
// of the field zero) and level.
PlayerRecord named(std::uint16_t seed, const std::string& name, std::int16_t level) {
  PlayerRecord r = patterned_record(seed);
  r.bytes[0] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  store_le(&r.bytes[field_named("Level").pos], 2, static_cast<std::uint16_t>(level));
  return r;
}

std::string file_of(const std::vector<PlayerRecord>& records) {
  std::string bytes;
  for (const PlayerRecord& r : records) bytes += record_bytes(r);
  return bytes;
}

// The players of the table: two who share a name but for its case, a name
// with a backslash, a comma and quotes, a name with a line feed whose first
// line is another player's name, a CP437 letter, and the small letter of
// each of the code page's case pairs.
const std::string kCasePairsSmall = "\x87\x81\x82\x84\x86\x91\x94\xa4\xe5\xed";
const std::string kCasePairsCapital = "\x80\x9a\x90\x8e\x8f\x92\x99\xa5\xe4\xe8";
std::vector<PlayerRecord> party() {
  return {named(0, "Bob", 5),          named(1, "bob", 7), named(2, "Dr\\Who,\"x\"", 9),
          named(3, "Rob\nEvil", 2),    named(4, "Rob", 3), named(5, "\x84rger", 1),
          named(6, kCasePairsSmall, 8)};
}

std::vector<Case> script_cases() {
  const std::vector<PlayerRecord> players = party();
  const Tree game = {{"lord/", ""}, {"lord/player.dat", file_of(players)}};
  std::vector<PlayerRecord> renamed = players;
  renamed[3] = named(3, "Rob\nEvil", 4);
  const Tree level_4 = {{"lord/", ""}, {"lord/player.dat", file_of(renamed)}};
  renamed = players;
  renamed[4].bytes[0] = 3;
  std::copy_n("A\tB", 3, renamed[4].bytes.begin() + 1);
  const Tree tab_name = {{"lord/", ""}, {"lord/player.dat", file_of(renamed)}};

  std::vector<Case> cases = {
      // Every account named must be in the file, in --list as in --get.
      {"ListBeyondTheFile",
       {"--list", "lord", "7"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 7: the file holds 7 records\n",
       game},
      {"ListOfARangeReachingBeyondTheFile",
       {"--list", "lord", "1-9"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no record for account 9: the file holds 7 records\n",
       game},
      {"ListJsonOfAMissingName",
       {"--list", "--json", "lord", "0", "@nobody"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no player named nobody\n",
       game},
      // A name that two players have is one value only for none of them.
      {"GetOfASharedName",
       {"--get", "Level", "lord", "@BOB"},
       "",
       game,
       2,
       "",
       "heroform: lord%/player.dat: 2 players named BOB: accounts 0, 1; nothing changed\n",
       game},
      {"ListOfASharedNameShowsEach",
       {"--list", "lord", "@BOB"},
       "",
       game,
       0,
       "0\tBob\t5\n1\tbob\t7\n",
       "",
       game},
      // A name is matched whole: its first line is not the name.
      {"NameIsMatchedWhole", {"--get", "Level", "lord", "@rob"}, "", game, 0, "3\n", "", game},
      {"NameWithALineFeedAsShown",
       {"--get", "Level", "lord", "@Rob\\nEvil"},
       "",
       game,
       0,
       "2\n",
       "",
       game},
      {"NameWithALineFeedAsItIs",
       {"--get", "Level", "lord", "@Rob\nEvil"},
       "",
       game,
       0,
       "2\n",
       "",
       game},
      {"NameWithABackslashAsShownAndAsTyped",
       {"--get", "Level", "lord", "@dr\\\\who,\"X\"", "@Dr\\Who,\"x\""},
       "",
       game,
       0,
       "9\n",
       "",
       game},
      {"MessageShowsANameAsTheListDoes",
       {"--get", "Level", "lord", "@Rob\x01\\x1b"},
       "",
       game,
       3,
       "",
       "heroform: lord%/player.dat: no player named Rob\\x01\\x1b\n",
       game},
      {"SetByANameAsShown",
       {"--set", "Level=4", "lord", "@rob\\nevil"},
       "",
       game,
       0,
       "",
       "",
       level_4},
      {"SetAValueWithAnEscape",
       {"--set", "Name=A\\tB", "lord", "@Rob"},
       "",
       game,
       0,
       "",
       "",
       tab_name},
      // --get's forms for scripts.
      {"GetWithTheAccount",
       {"--get", "Level", "--with-account", "lord", "4", "0"},
       "",
       game,
       0,
       "0\t5\n4\t3\n",
       "",
       game},
      {"GetAsJson",
       {"--get", "Name,Level", "--json", "lord", "3", "2"},
       "",
       game,
       0,
       "{\"account\":2,\"Name\":\"Dr\\\\Who,\\\"x\\\"\",\"Level\":9}\n"
       "{\"account\":3,\"Name\":\"Rob\\nEvil\",\"Level\":2}\n",
       "",
       game},
      {"GetAsCsv",
       {"--get", "Name,Level", "--csv", "lord", "2-3"},
       "",
       game,
       0,
       "Name,Level\r\n\"Dr\\Who,\"\"x\"\"\",9\r\n\"Rob\nEvil\",2\r\n",
       "",
       game,
       true},
      {"GetAsCsvWithTheAccount",
       {"--csv", "--get", "Level", "--with-account", "lord", "5"},
       "",
       game,
       0,
       "account,Level\r\n5,1\r\n",
       "",
       game,
       true},
      {"ListAsCsv",
       {"--list", "--csv", "lord"},
       "",
       game,
       0,
       "account,Name,Level\r\n0,Bob,5\r\n1,bob,7\r\n2,\"Dr\\Who,\"\"x\"\"\",9\r\n"
       "3,\"Rob\nEvil\",2\r\n4,Rob,3\r\n5,\xc3\xa4rger,1\r\n6," +
           cp437_to_utf8(kCasePairsSmall) + ",8\r\n",
       "",
       game,
       true},
      {"ListFieldsAsCsvOfChosenAccounts",
       {"--list", "--csv", "--fields", "Level", "lord", "@rob"},
       "",
       game,
       0,
       "account,Level\r\n4,3\r\n",
       "",
       game,
       true},
      {"KeyNamedTwice",
       {"--list", "--fields", "Level,Name,level", "lord"},
       "",
       game,
       1,
       "",
       std::string("heroform: option --fields: key 'Level' named twice\n") + kHelpPointer,
       game},
      {"MistypedKey",
       {"--get", "Lvel", "lord", "0"},
       "",
       game,
       1,
       "",
       std::string("heroform: option --get: unknown key 'Lvel'; did you mean 'Level'?\n") +
           kHelpPointer,
       game},
      // Every letter of the code page that has both cases, in either.
      {"NameInTheOtherCaseOfEveryCasePair",
       {"--get", "Level", "lord", "@" + kCasePairsCapital},
       "",
       game,
       0,
       "8\n",
       "",
       game},
  };
  cases[cases.size() - 1].cp437_arguments = true;
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scripts, EndToEnd, testing::ValuesIn(script_cases()), case_name);

// Records whose names hold between them every byte from 0x01 to 0xFF,
// each inside "<...>" so that no byte is at an end the import trims; *all
// is their player file.
std::vector<PlayerRecord> every_byte_named(std::string* all) {
  std::vector<PlayerRecord> records;
  for (int b = 1; b <= 0xFF;) {
    std::string name = "<";
    for (; b <= 0xFF && name.size() < 19; ++b) name += static_cast<char>(b);
    name += ">";
    records.push_back(named(static_cast<std::uint16_t>(records.size()), name, 1));
  }
  *all = file_of(records);
  return records;
}

// The text of the first JSON string member named `key` of `line`, as written.
std::string json_text(const std::string& line, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const std::size_t from = line.find(start) + start.size();
  std::size_t to = from;
  while (line[to] != '"') to += line[to] == '\\' ? 2u : 1u;
  return line.substr(from, to - from);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A name as --get, --list (plain and --utf8) and --json show it, given
// back to --set and to @NAME, means the bytes of the name: --set stores
// them, @NAME finds that player and no other. A Windows program is given
// the characters of a name shown in CP437, as a CP437 console shows them.
TEST(Scripts, EveryByteComesBackFromTheOutputThroughSetAndName) {
  const bool typed = target().separator != '/';
  std::string players;
  const std::vector<PlayerRecord> records = every_byte_named(&players);
  std::vector<PlayerRecord> blank = records;
  for (PlayerRecord& r : blank) r = named(static_cast<std::uint16_t>(&r - blank.data()), "x", 1);
  const struct {
    const char* form;
    std::vector<std::string> args;
    bool utf8;
  } forms[] = {
      {"--get", {"--get", "Name", "lord", "all"}, false},
      {"--list", {"--list", "lord"}, false},
      {"--list --utf8", {"--list", "--utf8", "lord"}, true},
      {"--list --json", {"--list", "--json", "lord"}, true},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    TempDir dir;
    lay_out(dir.path(), {{"lord/", ""}, {"lord/player.dat", players}});
    const RunResult shown = run_target(f.args, dir.path());
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::vector<std::string> lines = lines_of(shown.out);
    ASSERT_EQ(lines.size(), records.size());
    TempDir copy;
    lay_out(copy.path(), {{"lord/", ""}, {"lord/player.dat", file_of(blank)}});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string name = lines[i];
      if (f.args[0] == "--list")
        name = name.substr(name.find('\t') + 1, name.rfind('\t') - name.find('\t') - 1);
      if (f.args[1] == "--json") name = json_text(lines[i], "Name");
      if (typed && !f.utf8) name = cp437_to_utf8(name);
      std::vector<std::string> utf8;
      if (f.utf8) utf8.push_back("--utf8");
      std::vector<std::string> set = {"--set", "Name=" + name, "lord", std::to_string(i)};
      set.insert(set.end(), utf8.begin(), utf8.end());
      const RunResult stored = run_target(set, copy.path());
      EXPECT_EQ(stored.exit_code, 0) << name << ": " << stored.err;
      std::vector<std::string> find = {"--get", "Level", "--with-account", "lord", "@" + name};
      find.insert(find.end(), utf8.begin(), utf8.end());
      const RunResult found = run_target(find, dir.path());
      EXPECT_EQ(found.exit_code, 0) << name << ": " << found.err;
      EXPECT_EQ(found.out, std::to_string(i) + "\t1\n") << name;
    }
    EXPECT_TRUE(read_file(copy.path() + "/lord/player.dat") == players);
  }
}

// Each line of --keys is the field table's entry, and the range it gives
// is the one that += and -= hold the field to, the capacity the longest
// text --set stores.
TEST(Scripts, KeysDescribeTheFieldTable) {
  TempDir dir;
  const Tree game = {{"lord/", ""}, {"lord/player.dat", player_file_bytes(1)}};
  lay_out(dir.path(), game);
  const RunResult keys = run_target({"--keys"}, dir.path());
  ASSERT_EQ(keys.exit_code, 0);
  EXPECT_EQ(keys.err, "");
  const std::vector<std::string> lines = lines_of(keys.out);
  ASSERT_EQ(lines.size(), player_fields.size() + 1);
  EXPECT_EQ(lines[0], "key\ttype\trange\toffset\timported");
  const Field& name = field_named("Name");
  const RunResult longer =
      run_target({"--set", "Name=" + std::string(name.capacity + 1, 'n'), "lord", "0"}, dir.path());
  EXPECT_EQ(longer.exit_code, 2) << "a text longer than the capacity --keys gives is refused";
  std::vector<std::string> up = {"--set", "Name=" + std::string(name.capacity, 'n')};
  std::vector<std::string> down = up;
  std::vector<std::string> highs, lows;
  for (std::size_t i = 0; i < player_fields.size(); ++i) {
    const Field& f = player_fields[i];
    std::vector<std::string> column;
    std::istringstream line(lines[i + 1]);
    for (std::string c; std::getline(line, c, '\t');) column.push_back(c);
    ASSERT_EQ(column.size(), 5u) << lines[i + 1];
    EXPECT_EQ(column[0], f.key);
    EXPECT_EQ(column[3], std::to_string(f.pos)) << f.key;
    EXPECT_EQ(column[4], f.read_back ? "yes" : "no") << f.key;
    if (f.kind == FieldKind::text) {
      EXPECT_EQ(column[1], "text") << f.key;
      EXPECT_EQ(column[2], std::to_string(f.capacity) + " characters") << f.key;
      continue;
    }
    const std::size_t dots = column[2].find("..");
    ASSERT_NE(dots, std::string::npos) << lines[i + 1];
    EXPECT_TRUE(column[1].ends_with("int" + std::to_string(f.width() * 8))) << f.key;
    if (!f.read_back) continue;
    up.insert(up.end(), {"--set", std::string(f.key) + "+=999999999999"});
    down.insert(down.end(), {"--set", std::string(f.key) + "-=999999999999"});
    highs.push_back(column[2].substr(dots + 2));
    lows.push_back(column[2].substr(0, dots));
  }
  for (const bool high : {true, false}) {
    std::vector<std::string> edits = high ? up : down;
    edits.insert(edits.end(), {"--clamp", "lord", "0"});
    ASSERT_EQ(run_target(edits, dir.path()).exit_code, 0);
    const RunResult got = run_target({"--get", "all", "lord", "0"}, dir.path());
    std::vector<std::string> values;
    std::istringstream line(got.out.substr(0, got.out.size() - 1));
    for (std::string v; std::getline(line, v, '\t');) values.push_back(v);
    ASSERT_EQ(values.size(), player_fields.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < player_fields.size(); ++i) {
      const Field& f = player_fields[i];
      if (f.key == "Name") {
        EXPECT_EQ(values[i], std::string(f.capacity, 'n'));
      }
      if (f.kind == FieldKind::text || !f.read_back) continue;
      EXPECT_EQ(values[i], high ? highs[n] : lows[n]) << f.key;
      ++n;
    }
  }
}

// --get --json, --get --csv and --list --csv of random records, read by
// Python's json and csv modules: every value is the record's, a text as
// the UTF-8 of its CP437 bytes, control bytes, commas and quotes included.
TEST(Scripts, JsonAndCsvReadByPythonHoldTheRecords) {
  if (run_program("/bin/sh", {"-c", "command -v python3"}, "/").exit_code != 0) {
    GTEST_SKIP() << "python3 is missing";
  }
  std::mt19937 random(24);
  std::vector<PlayerRecord> records(40);
  for (PlayerRecord& r : records) {
    for (std::uint8_t& b : r.bytes) b = static_cast<std::uint8_t>(random());
  }
  // Each row as Python reads it: the account, then each value, a text as
  // the hexadecimal of its UTF-8, tab-separated.
  const std::string reader = R"(
import csv, io, json, sys
form = sys.argv[1]
text = io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", newline="")
rows = [json.loads(l) for l in text] if form == "json" else list(csv.DictReader(text))
keys = sys.argv[2].split(",")
for row in rows:
    values = [str(row["account"])]
    for key, kind in zip(keys, sys.argv[3].split(",")):
        v = row[key]
        values.append(v.encode("utf-8").hex() if kind == "text" else str(int(v)))
    print("\t".join(values))
)";
  std::string keys, kinds, want;
  for (const Field& f : player_fields) {
    keys += (keys.empty() ? "" : ",") + std::string(f.key);
    kinds +=
        std::string(kinds.empty() ? "" : ",") + (f.kind == FieldKind::text ? "text" : "number");
  }
  for (std::size_t a = 0; a < records.size(); ++a) {
    want += std::to_string(a);
    for (const Field& f : player_fields) {
      want += '\t';
      if (f.kind != FieldKind::text) {
        want += std::to_string(number_value(f, records[a]));
        continue;
      }
      for (const char c : cp437_to_utf8(stored_text(f, records[a]))) {
        const char* hex = "0123456789abcdef";
        want += hex[static_cast<unsigned char>(c) >> 4];
        want += hex[static_cast<unsigned char>(c) & 15];
      }
    }
    want += '\n';
  }
  TempDir dir;
  lay_out(dir.path(), {{"lord/", ""}, {"lord/player.dat", file_of(records)}});
  const struct {
    std::vector<std::string> args;
    const char* form;
  } runs[] = {
      {{"--get", "all", "--json", "lord", "all"}, "json"},
      {{"--get", "all", "--csv", "--with-account", "lord", "all"}, "csv"},
      {{"--list", "--csv", "--fields", "all", "lord"}, "csv"},
      {{"--list", "--json", "--fields", "all", "lord"}, "json"},
  };
  for (const auto& r : runs) {
    const RunResult out = run_target(r.args, dir.path());
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const RunResult read =
        run_program("/bin/sh", {"-c", "exec python3 -c \"$0\" \"$@\"", reader, r.form, keys, kinds},
                    dir.path(), out.out);
    EXPECT_EQ(read.err, "") << r.args[0] << " " << r.form;
    EXPECT_EQ(read.out, want) << r.args[0] << " " << r.form;
  }
}

// A reader that takes the first 10 bytes of a long report and goes: the
// run ends by the broken pipe's signal, says nothing, and leaves the game
// as it was (no lock file, no other file). The Windows build, which has no
// such signal, ends with the status a shell reports for it.
TEST(Scripts, AReaderThatGoesAwayEndsTheRunQuietly) {
  const Tree game = {{"lord/", ""}, {"lord/player.dat", player_file_bytes(32768)}};
  const std::vector<std::vector<std::string>> jobs = {
      {"--list", "lord"},
      {"--list", "--json", "lord"},
      {"--get", "all", "--json", "lord", "all"},
      {"--get", "Name,Gems", "--csv", "lord", "all"},
      {"--set", "Name=Bob", "-n", "lord", "all"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0] + " " + job[1]);
    TempDir dir;
    lay_out(dir.path(), game);
    const RunResult whole = run_target(job, dir.path());
    ASSERT_EQ(whole.exit_code, 0);
    TempDir scratch;
    std::vector<std::string> args = {
        "-c",
        "s=$0; \"$@\" 2>\"$s/err\" | head -c 10 >\"$s/out\"; echo ${PIPESTATUS[0]} >\"$s/code\"",
        scratch.path()};
    if (!target().runner.empty()) args.push_back(target().runner);
    args.push_back(target().program);
    args.insert(args.end(), job.begin(), job.end());
    const RunResult piped = run_program("/bin/bash", args, dir.path(), "");
    ASSERT_EQ(piped.exit_code, 0);
    EXPECT_EQ(read_file(scratch.path() + "/code"), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(read_file(scratch.path() + "/err"), "");
    EXPECT_EQ(read_file(scratch.path() + "/out"), whole.out.substr(0, 10));
    EXPECT_EQ(snapshot(dir.path()), game);
  }
}

// Output too short to fill a pipe meets a reader that has gone before the
// first write (the reader closes its end, then lets the run start): the
// run ends as it does for a long report. Into a full disk every job's
// output is a failure with one message. Neither changes a file.
TEST(Scripts, OutputThatCannotBeDeliveredEndsTheRun) {
  const Tree game = {
      {"heroform.1", "Gems 5\r\n"}, {"lord/", ""}, {"lord/player.dat", player_file_bytes(3)}};
  const std::vector<std::vector<std::string>> jobs = {
      {"R", "1", "0", "lord", "-f", "-"},
      {"W", "1", "0", "lord", "-n"},
      {"--set", "Name=Bob", "-n", "lord", "all"},
      {"--get", "Name", "lord", "1"},
      {"--list", "--csv", "lord"},
      {"--keys"},
      {"--help"},
  };
  const struct {
    const char* name;
    const char* shell;  // runs "$@" with its standard error in $s/err and its status in $s/code
    int exit_code;
    const char* err;
  } sinks[] = {
      {"gone reader",
       "mkfifo \"$s/gone\"; "
       "{ read -r _ <\"$s/gone\"; \"$@\" 2>\"$s/err\"; echo $? >\"$s/code\"; } | "
       "{ exec <&-; echo >\"$s/gone\"; }",
       128 + SIGPIPE, ""},
      {"full disk", "\"$@\" >/dev/full 2>\"$s/err\"; echo $? >\"$s/code\"", 2,
       "heroform: standard output: No space left on device\n"},
  };
  for (const auto& job : jobs) {
    TempDir dir;
    lay_out(dir.path(), game);
    const RunResult whole = run_target(job, dir.path());
    ASSERT_EQ(whole.exit_code, 0) << job[0];
    ASSERT_NE(whole.out, "") << job[0];
    for (const auto& sink : sinks) {
      SCOPED_TRACE(std::string(sink.name) + ": " + job[0] + " " + job.back());
      TempDir scratch;
      std::vector<std::string> args = {"-c", std::string("s=$0; ") + sink.shell, scratch.path()};
      if (!target().runner.empty()) args.push_back(target().runner);
      args.push_back(target().program);
      args.insert(args.end(), job.begin(), job.end());
      const RunResult run = run_program("/bin/bash", args, dir.path(), "");
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(read_file(scratch.path() + "/code"), std::to_string(sink.exit_code) + "\n");
      EXPECT_EQ(read_file(scratch.path() + "/err"), sink.err);
      EXPECT_EQ(snapshot(dir.path()), game);
    }
  }
}

}  // namespace
