// The end-to-end table of the names the export writes to: the text file as
// the import finds it, ignoring case, keeps its spelling; the exact name
// wins over another spelling; a name of another kind is refused. Each case
// checks the exit code, the output and every entry and byte in the
// directory afterwards. Part of heroform_cases, so it runs against the
// Windows build under wine as well (see support/end_to_end.h).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

std::vector<Case> name_cases() {
  const std::string players = player_file_bytes(3);
  const Tree game = {{"lord/", ""}, {"lord/player.dat", players}};
  const std::string export1 = format_text_form(1, patterned_record(1));
  const std::string old = "an older export\r\n";
  const std::vector<std::string> export_args = {"R", "3", "1", "lord"};

  const std::string faulty = "Gems  5\r\n";
  std::vector<Case> rows = {
      // The import's message names the text file as its directory spells it.
      {"ImportNamesTheTextFileAsFound",
       {"--strict", "W", "3", "1", "lord"},
       "",
       plus(game, {{"HEROFORM.3", faulty}}),
       2,
       "",
       "heroform: HEROFORM.3:1: Gems: more than one space between key and value\n",
       plus(game, {{"HEROFORM.3", faulty}})},
      {"ExportReplacesTheTextFileInAnotherCase", export_args, "", plus(game, {{"HEROFORM.3", old}}),
       0, "", "", plus(game, {{"HEROFORM.3", export1}})},
      {"ExportReplacesTheFileNamedByDashFInAnotherCase",
       {"-f", "sub/Notes.Txt", "R", "3", "1", "lord"},
       "",
       plus(game, {{"sub/", ""}, {"sub/NOTES.TXT", old}}),
       0,
       "",
       "",
       plus(game, {{"sub/", ""}, {"sub/NOTES.TXT", export1}})},
      {"ExportCreatesTheExactNameWhereNoSpellingIsThere", export_args, "",
       plus(game, {{"heroform.33", old}}), 0, "", "",
       plus(game, {{"heroform.33", old}, {"heroform.3", export1}})},
  };
  // What only a file system that tells case apart can hold.
  std::vector<Case> case_sensitive = {
      {"ExportReplacesTheExactNameBesideAnotherSpelling", export_args, "",
       plus(game, {{"heroform.3", old}, {"HEROFORM.3", "the other spelling\r\n"}}), 0, "", "",
       plus(game, {{"heroform.3", export1}, {"HEROFORM.3", "the other spelling\r\n"}})},
      {"ExportReplacesTheFirstSpellingInByteOrderAsTheImportReadsIt", export_args, "",
       plus(game, {{"HeroForm.3", "second\r\n"}, {"HEROFORM.3", "first\r\n"}}), 0, "", "",
       plus(game, {{"HeroForm.3", "second\r\n"}, {"HEROFORM.3", export1}})},
      {"ExportRefusesADirectoryInAnotherCase", export_args, "", plus(game, {{"HEROFORM.3/", ""}}),
       2, "", "heroform: HEROFORM.3: Is a directory\n", plus(game, {{"HEROFORM.3/", ""}})},
  };
  for (Case& c : case_sensitive) {
    c.case_sensitive_names = true;
    rows.push_back(c);
  }
  return rows;
}

class ExportNames : public EndToEnd {};

TEST_P(ExportNames, ExitCodeOutputAndFiles) { check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Names, ExportNames, testing::ValuesIn(name_cases()), case_name);

}  // namespace
