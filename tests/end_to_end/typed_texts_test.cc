// The end-to-end table of texts typed beyond ASCII: a player's name set and
// looked up as a CP437 console types it and as UTF-8 under --utf8, and a
// game directory and text file named in Cyrillic. Both builds store and
// print the same bytes for the same characters typed (see
// support/end_to_end.h for how the Windows build gets them), and every
// byte of the output is compared. Part of heroform_cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record/player_record.h"
#include "support/end_to_end.h"
#include "text/text_form.h"

namespace {

using namespace testing_support;

// A patterned record whose name is `name` (CP437 bytes).
PlayerRecord named(std::uint16_t seed, const std::string& name) {
  PlayerRecord r = patterned_record(seed);
  r.bytes[0] = static_cast<std::uint8_t>(name.size());
  std::fill_n(r.bytes.begin() + 1, 20, 0);
  std::copy(name.begin(), name.end(), r.bytes.begin() + 1);
  return r;
}

std::vector<Case> typed_cases() {
  // "René" is 52 65 6E 82 in CP437, 52 65 6E C3 A9 in UTF-8.
  const std::string rene = "Ren\x82";
  const std::string rene_utf8 = "Ren\xc3\xa9";
  const std::string before =
      record_bytes(named(0, "Bob")) + record_bytes(named(1, "Ann")) + record_bytes(named(2, rene));
  const std::string after =
      record_bytes(named(0, "Bob")) + record_bytes(named(1, rene)) + record_bytes(named(2, rene));
  const Tree game = {{"lord/", ""}, {"lord/player.dat", before}};
  const Tree renamed = {{"lord/", ""}, {"lord/player.dat", after}};

  // "Лорд" (a lord), "Заметки" (notes), "игрок" (a player), in UTF-8.
  const std::string lord = "\xd0\x9b\xd0\xbe\xd1\x80\xd0\xb4";
  const std::string notes = "\xd0\x97\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x82\xd0\xba\xd0\xb8";
  const std::string player = "\xd0\xb8\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba";
  const Tree cyrillic = {{lord + "/", ""}, {lord + "/player.dat", before}};
  const PlayerRecord bob = named(0, "Bob");
  std::string bob_kids = before;
  bob_kids[field_named("Kids").pos] = 4;
  bob_kids[field_named("Kids").pos + 1] = 0;

  std::vector<Case> cases = {
      {.name = "SetNameTypedInCP437",
       .args = {"--set", "Name=" + rene, "lord", "1"},
       .input = "",
       .before = game,
       .exit_code = 0,
       .out = "",
       .err = "",
       .after = renamed,
       .cp437_arguments = true},
      {.name = "SetNameTypedInUtf8",
       .args = {"--utf8", "--set", "Name=" + rene_utf8, "lord", "1"},
       .input = "",
       .before = game,
       .exit_code = 0,
       .out = "",
       .err = "",
       .after = renamed},
      {.name = "GetByNameTypedInCP437",
       .args = {"--get", "Name", "lord", "@REN\x90"},  // 0x90 is E-acute
       .input = "",
       .before = game,
       .exit_code = 0,
       .out = rene + "\n",
       .err = "",
       .after = game,
       .cp437_arguments = true},
      {.name = "GetByNameTypedInUtf8",
       .args = {"--utf8", "--get", "Name", "lord", "@" + rene_utf8},
       .input = "",
       .before = game,
       .exit_code = 0,
       .out = rene_utf8 + "\n",
       .err = "",
       .after = game},
      // The message echoes the name as it was typed, in the reports' encoding.
      {.name = "NoPlayerOfTheNameTypedInCP437",
       .args = {"--get", "Name", "lord", "@Ren\x8a"},  // 0x8A is e-grave
       .input = "",
       .before = game,
       .exit_code = 3,
       .out = "",
       .err = "heroform: lord%/player.dat: no player named Ren\x8a\n",
       .after = game,
       .cp437_arguments = true},
      {.name = "ExportFromACyrillicDirectory",
       .args = {"R", "1", "0", lord},
       .input = "",
       .before = cyrillic,
       .exit_code = 0,
       .out = "",
       .err = "",
       .after = {{lord + "/", ""},
                 {lord + "/player.dat", before},
                 {"heroform.1", format_text_form(0, bob)}}},
      {.name = "ImportIntoACyrillicDirectoryFromACyrillicTextFile",
       .args = {"-f", notes + "/" + player + ".txt", "W", "1", "0", lord},
       .input = "",
       .before = {{lord + "/", ""},
                  {lord + "/player.dat", before},
                  {notes + "/", ""},
                  {notes + "/" + player + ".txt", "Kids 4\r\n"}},
       .exit_code = 0,
       .out = "",
       .err = "",
       .after = {{lord + "/", ""},
                 {lord + "/player.dat", bob_kids},
                 {notes + "/", ""},
                 {notes + "/" + player + ".txt", "Kids 4\r\n"}}},
      {.name = "ListOfACyrillicDirectory",
       .args = {"--list", "--fields", "Name", lord},
       .input = "",
       .before = cyrillic,
       .exit_code = 0,
       .out = "0\tBob\n1\tAnn\n2\t" + rene + "\n",
       .err = "",
       .after = cyrillic},
      {.name = "MessageNamesTheCyrillicDirectory",
       .args = {"--get", "Name", lord, "3"},
       .input = "",
       .before = cyrillic,
       .exit_code = 3,
       .out = "",
       .err = "heroform: " + lord +
              "%/player.dat: no record for account 3: the file holds 3 records\n",
       .after = cyrillic,
       .err_windows = "heroform: ????%/player.dat: no record for account 3: the file holds 3 "
                      "records\n"},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Typed, EndToEnd, testing::ValuesIn(typed_cases()), case_name);

}  // namespace
