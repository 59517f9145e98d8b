// The end-to-end table of encodings: the locale (C, C.UTF-8) by the option
// (none, --utf8, --cp437) by what is read or shown: a name typed on the
// command line, --get's value, --set -n's and W -n's lines, a message that
// names a player or quotes the text file or an --apply line, the text file
// of R, a text file for W with the UTF-8 mark and without it, an --apply
// file and an --import file; and --bom's mark before JSON and CSV. "Zoë"
// is 5A 6F 89 in CP437 and 5A 6F C3 AB in UTF-8.
//
// On POSIX the locale decides where no option does: under C.UTF-8 the
// command line and the reports are UTF-8. The Windows build (under wine,
// whose standard output is a pipe, no console) shows the code page's bytes
// unless --utf8, whatever the locale, and is given the characters typed.
// The text files are CP437 unless --utf8 or their mark says UTF-8, in
// every row. Part of heroform_cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/field_value.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

const std::string kZoeCp437 = "Zo\x89";
const std::string kZoeUtf8 = "Zo\xc3\xab";
const std::string kMark = "\xEF\xBB\xBF";

// A patterned record whose name is `name` (CP437 bytes).
PlayerRecord named(std::uint16_t seed, const std::string& name) {
  PlayerRecord r = patterned_record(seed);
  r.bytes[0] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  return r;
}

std::string game_of(const std::string& name) {
  return record_bytes(named(0, name)) + record_bytes(named(1, "Ann"));
}

struct Setting {
  std::string label;   // of the row's name
  std::string locale;  // LC_ALL
  std::string option;  // "", "--utf8" or "--cp437"
  bool shown_utf8;     // the command line and the reports are UTF-8 on POSIX
};

// Each locale by each option, and what it makes of the command line and
// the reports on POSIX.
const std::vector<Setting> kSettings = {
    {"C", "C", "", false},
    {"CUtf8Option", "C", "--utf8", true},
    {"CCp437Option", "C", "--cp437", false},
    {"Utf8Locale", "C.UTF-8", "", true},
    {"Utf8LocaleUtf8Option", "C.UTF-8", "--utf8", true},
    {"Utf8LocaleCp437Option", "C.UTF-8", "--cp437", false},
};

// The words of the row: its option first, where it has one.
std::vector<std::string> with_option(const Setting& s, std::vector<std::string> words) {
  if (!s.option.empty()) words.insert(words.begin(), s.option);
  return words;
}

std::vector<Case> encoding_cases() {
  const std::string zoe_game = game_of(kZoeCp437);
  const std::string ann_game = game_of("Bob");
  const Tree zoe = {{"lord/", ""}, {"lord/player.dat", zoe_game}};
  const Tree bob = {{"lord/", ""}, {"lord/player.dat", ann_game}};
  const std::string unmapped_warning = ": 1 character has no CP437 byte; read as '?'\n";
  std::vector<Case> cases;
  for (const Setting& s : kSettings) {
    const bool utf8_option = s.option == "--utf8";
    // Windows: the characters are given, and the reports follow --utf8 alone.
    const bool typed_utf8 = windows_target() || s.shown_utf8;
    const bool shown_utf8 = windows_target() ? utf8_option : s.shown_utf8;
    const std::string typed = typed_utf8 ? kZoeUtf8 : kZoeCp437;
    const std::string shown = shown_utf8 ? kZoeUtf8 : kZoeCp437;
    const auto row = [&](const std::string& what, std::vector<std::string> args, const Tree& before,
                         int code, const std::string& out, const std::string& err,
                         const Tree& after) {
      Case c{.name = what + "Under" + s.label,
             .args = with_option(s, std::move(args)),
             .input = "",
             .before = before,
             .exit_code = code,
             .out = out,
             .err = err,
             .after = after};
      c.env = {"LC_ALL=" + s.locale};
      cases.push_back(std::move(c));
    };

    row("NameTypedOnTheCommandLine", {"--set", "Name=" + typed, "lord", "0"}, bob, 0, "", "",
        {{"lord/", ""}, {"lord/player.dat", zoe_game}});
    row("NameLookedUpOnTheCommandLine", {"--get", "Level", "lord", "@" + typed}, zoe, 0,
        export_value(field_named("Level"), named(0, kZoeCp437)) + "\n", "", zoe);
    row("ValueOfGet", {"--get", "Name", "lord", "0"}, zoe, 0, shown + "\n", "", zoe);
    row("ListLine", {"--list", "lord"}, zoe, 0,
        "0\t" + shown + "\t" + export_value(field_named("Level"), named(0, kZoeCp437)) +
            "\n1\tAnn\t" + export_value(field_named("Level"), named(1, "Ann")) + "\n",
        "", zoe);
    row("DryRunOfSet", {"-n", "--set", "Name=Bob", "lord", "0"}, zoe, 0,
        "Account 0: Name " + shown + " -> Bob\nTotals: 1 account, 1 field would change\n", "", zoe);
    const std::string marked = kMark + "Name " + kZoeUtf8 + "\r\n";
    row("DryRunOfW", {"-n", "W", "1", "0", "lord"}, plus(bob, {{"heroform.1", marked}}), 0,
        "Name Bob -> " + shown + "\nTotals: 1 account, 1 field would change\n", "",
        plus(bob, {{"heroform.1", marked}}));
    row("MessageNamingAPlayer", {"--get", "Name", "lord", "@" + typed + "e"}, zoe, 3, "",
        "heroform: lord%/player.dat: no player named " + shown + "e\n", zoe);

    // The text files: CP437 unless --utf8, or the mark, says UTF-8.
    const std::string exported = format_text_form(0, named(0, kZoeCp437), utf8_option);
    row("ExportedTextFile", {"R", "1", "0", "lord"}, zoe, 0, "", "",
        plus(zoe, {{"heroform.1", exported}}));
    const std::string not_a_number = kMark + "Kids " + kZoeUtf8 + "\r\n";
    row("StrictFaultQuotingTheTextFile", {"--strict", "W", "1", "0", "lord"},
        plus(bob, {{"heroform.1", not_a_number}}), 2, "",
        "heroform: heroform.1:1: Kids: '" + shown + "' is not a number\n",
        plus(bob, {{"heroform.1", not_a_number}}));
    row("TextFileWithTheMark", {"W", "1", "0", "lord"}, plus(bob, {{"heroform.1", marked}}), 0, "",
        "", plus(zoe, {{"heroform.1", marked}}));
    const std::string unmarked = "Name " + kZoeCp437 + "\r\n";
    row("TextFileWithoutTheMark", {"W", "1", "0", "lord"}, plus(bob, {{"heroform.1", unmarked}}), 0,
        "", utf8_option ? "heroform: warning: heroform.1" + unmapped_warning : "",
        {{"lord/", ""},
         {"lord/player.dat", utf8_option ? game_of("Zo?") : zoe_game},
         {"heroform.1", unmarked}});
    const std::string edits = "--set Name=" + kZoeCp437 + " 0\n";
    // An --apply line's value that is no UTF-8 under --utf8 is refused, as on
    // the command line.
    row("ApplyFile", {"--apply", "edits.txt", "lord"}, plus(bob, {{"edits.txt", edits}}),
        utf8_option ? 2 : 0, "",
        utf8_option ? "heroform: edits.txt:1: option --set 'Name=" + kZoeCp437 +
                          "': holds a character that has no CP437 byte; nothing changed\n"
                    : "",
        plus(utf8_option ? bob : zoe, {{"edits.txt", edits}}));
    const std::string marked_edits = kMark + "--set Name=" + kZoeUtf8 + " 0\n";
    row("ApplyFileWithTheMark", {"--apply", "edits.txt", "lord"},
        plus(bob, {{"edits.txt", marked_edits}}), 0, "", "",
        plus(zoe, {{"edits.txt", marked_edits}}));
    // The words of an --apply line are quoted in a message as the same words
    // typed on the command line are, whatever the file's encoding.
    const std::string in_file = utf8_option ? kZoeUtf8 : kZoeCp437;
    const std::string tail(18, 'x');
    const std::string too_long = ": 21 characters, but the field holds 20\n";
    row("ValueRefusedOnTheCommandLine", {"--set", "Name=" + typed + tail, "lord", "0"}, bob, 2, "",
        "heroform: Name=" + shown + tail + too_long, bob);
    for (const auto& [label, file] :
         {std::pair{"ApplyLine", "--set Name=" + in_file + tail + " 0\n"},
          {"MarkedApplyLine", kMark + "--set Name=" + kZoeUtf8 + tail + " 0\n"}}) {
      row(std::string("ValueRefusedIn") + label, {"--apply", "edits.txt", "lord"},
          plus(bob, {{"edits.txt", file}}), 2, "",
          "heroform: edits.txt:1: Name=" + shown + tail + too_long,
          plus(bob, {{"edits.txt", file}}));
    }
    for (const auto& [label, file] :
         {std::pair{"ApplyLine", "--set Level=1 @" + in_file + "e\n"},
          {"MarkedApplyLine", kMark + "--set Level=1 @" + kZoeUtf8 + "e\n"}}) {
      row(std::string("MessageNamingAPlayerIn") + label, {"--apply", "edits.txt", "lord"},
          plus(zoe, {{"edits.txt", file}}), 3, "",
          "heroform: edits.txt:1: lord%/player.dat: no player named " + shown + "e\n",
          plus(zoe, {{"edits.txt", file}}));
    }
    // --import's rows are UTF-8 (as --list writes them), with the mark or
    // without it, in every locale; it takes neither --utf8 nor --cp437.
    if (s.option.empty()) {
      const std::string rows = "account,Name\r\n0," + kZoeUtf8 + "\r\n";
      row("ImportFileWithTheMark", {"--import", "rows.csv", "lord"},
          plus(bob, {{"rows.csv", kMark + rows}}), 0, "", "",
          plus(zoe, {{"rows.csv", kMark + rows}}));
      row("ImportFileWithoutTheMark", {"--import", "rows.csv", "lord"},
          plus(bob, {{"rows.csv", rows}}), 0, "", "", plus(zoe, {{"rows.csv", rows}}));
      // A message quotes an import's words in the messages' encoding, as
      // it quotes an --apply line's.
      const std::string too_long_row = "account,Name\r\n0," + kZoeUtf8 + tail + "\r\n";
      row("ValueRefusedInAnImportRow", {"--import", "rows.csv", "lord"},
          plus(bob, {{"rows.csv", too_long_row}}), 2, "",
          "heroform: rows.csv:2: Name=" + shown + tail + too_long,
          plus(bob, {{"rows.csv", too_long_row}}));
      const std::string unknown_key = "account," + kZoeUtf8 + "\r\n0,1\r\n";
      row("UnknownKeyInAnImportRow", {"--import", "rows.csv", "lord"},
          plus(bob, {{"rows.csv", unknown_key}}), 2, "",
          "heroform: rows.csv:2: " + shown + "=1: unknown key\n",
          plus(bob, {{"rows.csv", unknown_key}}));
    }
  }

  // --bom: JSON and CSV begin with the UTF-8 mark; their texts are UTF-8 in
  // every locale.
  const std::string level = export_value(field_named("Level"), named(0, kZoeCp437));
  cases.push_back(
      {.name = "JsonWithTheMark",
       .args = {"--get", "Name,Level", "--json", "--bom", "lord", "0"},
       .input = "",
       .before = zoe,
       .exit_code = 0,
       .out = kMark + "{\"account\":0,\"Name\":\"" + kZoeUtf8 + "\",\"Level\":" + level + "}\n",
       .err = "",
       .after = zoe});
  cases.push_back({.name = "CsvWithTheMark",
                   .args = {"--list", "--csv", "--bom", "--fields", "Name", "lord", "0"},
                   .input = "",
                   .before = zoe,
                   .exit_code = 0,
                   .out = kMark + "account,Name\r\n0," + kZoeUtf8 + "\r\n",
                   .err = "",
                   .after = zoe});
  cases.push_back({.name = "TheMarkWithoutJsonOrCsvIsRefused",
                   .args = {"--list", "--bom", "lord"},
                   .input = "",
                   .before = zoe,
                   .exit_code = 1,
                   .out = "",
                   .err = "heroform: option --bom: only with --json or --csv\n"
                          "heroform: try 'heroform --help' for the options\n",
                   .after = zoe});
  // A Windows command line's backslash before the closing quote keeps the
  // quote, and the words after it, in the directory's word: said so.
  if (windows_target()) {
    cases.push_back(
        {.name = "ADirectoryThatSwallowedItsQuote",
         .args = {"--get", "Name", "lord\" 0"},
         .input = "",
         .before = zoe,
         .exit_code = 1,
         .out = "",
         .err = "heroform: argument 'lord\" 0': holds a double quote, which no name can: a "
                "backslash just before a closing quote makes the quote part of the word, with "
                "what follows it; end the name without that backslash (\"lord\") or double it "
                "(\"lord\\\\\")\nheroform: try 'heroform --help' for the options\n",
         .after = zoe});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Encodings, EndToEnd, testing::ValuesIn(encoding_cases()), case_name);

}  // namespace
