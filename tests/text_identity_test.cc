// The text file's identity check against the scripted system, in both
// name styles: a system that tells case apart (the directory is read for
// a name in another case) and one that matches names itself (Windows).

#include "lock/text_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/scripted_system.h"

namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;

// The player file on the disk, and the name the job asks for it by.
const std::string kPlayer = "lord/PLAYER.DAT";
const std::string kPlayerAsked = "lord/player.dat";

struct Row {
  const char* name;
  std::function<void(ScriptedSystem&)> scene;  // beside the player file
  std::string text;
  bool named = true;         // -f named it
  std::string refusal = {};  // the exact message; empty where the text file is allowed
  int looks = -1;            // the calls of the whole check, where the row counts them
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {.name = "PlayerFileByItsName",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/PLAYER.DAT",
     .refusal = "lord/PLAYER.DAT: is the player file lord/PLAYER.DAT"},
    {.name = "PlayerFileInAnotherCase",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/Player.Dat",
     .refusal = "lord/Player.Dat: is the player file lord/PLAYER.DAT"},
    {.name = "PlayerFileByAHardLink",
     .scene = [](ScriptedSystem& s) { s.files["song.txt"] = s.files.at(kPlayer); },
     .text = "song.txt",
     .refusal = "song.txt: is the player file lord/PLAYER.DAT"},
    {.name = "PlayerFileByASymbolicLink",
     .scene = [](ScriptedSystem& s) { s.symbolic_links["link"] = kPlayer; },
     .text = "link",
     .refusal = "link: is the player file lord/PLAYER.DAT"},
    {.name = "PlayerFileThroughAnotherPath",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/../lord/PLAYER.DAT",
     .refusal = "lord/../lord/PLAYER.DAT: is the player file lord/PLAYER.DAT"},
    {.name = "PlayerFilesLockFileByAHardLink",
     .scene =
         [](ScriptedSystem& s) {
           s.add("lord/PLAYER.DAX");
           s.files["notes.txt"] = s.files.at("lord/PLAYER.DAX");
         },
     .text = "notes.txt",
     .refusal = "notes.txt: is the lock file lord/PLAYER.DAX"},
    {.name = "ItsOwnLockFileByASymbolicLink",
     .scene =
         [](ScriptedSystem& s) {
           s.add("notes.txX");
           s.symbolic_links["notes.txt"] = "notes.txX";
         },
     .text = "notes.txt",
     .refusal = "notes.txt: is the lock file notes.txX"},
    {.name = "LockNameEqualsADataFileIgnoringCase",
     .scene = [](ScriptedSystem& s) { s.add_bytes("app.tsx", "code\n"); },
     .text = "app.tsv",
     .refusal = "app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
                "lock file; choose another name"},
    // An empty one is a lock file left behind, which the lock may take over.
    {.name = "LockNameEqualsAnEmptyFileIgnoringCase",
     .scene = [](ScriptedSystem& s) { s.add("app.tsx"); },
     .text = "app.tsv"},
    // The default name is not -f's: its lock file's name is not looked at.
    {.name = "LockNameEqualsADataFileUnnamed",
     .scene = [](ScriptedSystem& s) { s.add_bytes("app.tsx", "code\n"); },
     .text = "app.tsv",
     .named = false},
    {.name = "PlainTextFileCostsOneLook",
     .scene = [](ScriptedSystem& s) { s.add_bytes("heroform.1", "Kids 4\r\n"); },
     .text = "heroform.1",
     .named = false,
     .looks = 1},
    // The job's own open then says that the text file is not there.
    {.name = "SymbolicLinkLeadingNowhere",
     .scene = [](ScriptedSystem& s) { s.symbolic_links["link"] = "gone.txt"; },
     .text = "link"},
    // A look that fails counts as no file: the text file is left to the
    // job, whose own open then meets the fault.
    {.name = "EioOnTheLookAtTheTextFileAllowsIt",
     .scene =
         [](ScriptedSystem& s) {
           s.files["song.txt"] = s.files.at(kPlayer);
           s.fail(Call::look_at_name, 1, EIO);
         },
     .text = "song.txt",
     .named = false,
     .looks = 1},
    {.name = "EioOnTheLookAtThePlayerFileAllowsIt",
     .scene =
         [](ScriptedSystem& s) {
           s.files["song.txt"] = s.files.at(kPlayer);
           s.fail(Call::look_at_name, 2, EIO);
         },
     .text = "song.txt",
     .named = false},
};

class TextIdentity : public testing::TestWithParam<std::tuple<Row, bool>> {};

TEST_P(TextIdentity, RefusesAnotherFileOfTheJobWithItsMessage) {
  const auto& [row, names_fold] = GetParam();
  ScriptedSystem system;
  system.names_fold = names_fold;
  system.add_bytes(kPlayer, std::string(2 * 236, 'x'));
  row.scene(system);
  std::string refusal = {};
  try {
    refuse_text_file_of_another_kind(system, row.text, kPlayerAsked, row.named);
  } catch (const NotATextFile& e) {
    refusal = e.what();
    EXPECT_EQ(e.exit_code(), kExitCommandLine);
  }
  EXPECT_EQ(refusal, row.refusal);
  if (row.looks >= 0) {
    EXPECT_EQ(system.log,
              std::vector<Call>(static_cast<std::size_t>(row.looks), Call::look_at_name));
  }
  EXPECT_EQ(system.open_handles(), 0);
}

std::string row_name(const testing::TestParamInfo<std::tuple<Row, bool>>& row) {
  return std::string(std::get<0>(row.param).name) +
         (std::get<1>(row.param) ? "_NamesMatchedBySystem" : "_CaseToldApart");
}

INSTANTIATE_TEST_SUITE_P(Rows, TextIdentity,
                         testing::Combine(testing::ValuesIn(kRows), testing::Bool()), row_name);

}  // namespace
