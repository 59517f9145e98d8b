// The text file's identity check against the scripted system, in both
// name styles: a system that tells case apart (the directory is read for
// a name in another case) and one that matches names itself (Windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "files/text_identity.h"
#include "record/player_record.h"
#include "support/scripted_system.h"
#include "util/failure.h"

namespace identity_tables {
namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;

// The player file's name in the scripted system, and the name the job
// asks for it by.
const std::string kPlayer = "lord/PLAYER.DAT";
const std::string kPlayerAsked = "lord/player.dat";

struct Row {
  const char* name;
  std::function<void(ScriptedSystem&)> scene;  // beside the player file
  std::string text;
  bool named = true;         // -f named it
  std::string refusal = {};  // the exact message; empty where the text file is allowed
  int looks = -1;            // the names looked at by the whole check, where counted
};

const Row kRows[] = {
    {.name = "the journal's name, none there",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/PLAYER.JNL",
     .refusal = "lord/PLAYER.JNL: is named as the journal lord/player.jnl of the player file; "
                "choose another name"},
    {.name = "the journal's name in another case, through another path",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/Player.jnl",
     .refusal = "lord/Player.jnl: is named as the journal lord/player.jnl of the player file; "
                "choose another name"},
    {.name = "the journal's name in another directory",
     .scene = [](ScriptedSystem&) {},
     .text = "node/PLAYER.JNL"},
    {.name = "the player file by its name",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/PLAYER.DAT",
     .refusal = "lord/PLAYER.DAT: is the player file lord/PLAYER.DAT"},
    {.name = "the player file in another case",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/Player.Dat",
     .refusal = "lord/Player.Dat: is the player file lord/PLAYER.DAT"},
    {.name = "the player file by a hard link",
     .scene = [](ScriptedSystem& s) { s.files["song.txt"] = s.files.at(kPlayer); },
     .text = "song.txt",
     .refusal = "song.txt: is the player file lord/PLAYER.DAT"},
    {.name = "the player file by a symbolic link",
     .scene = [](ScriptedSystem& s) { s.symbolic_links["link"] = kPlayer; },
     .text = "link",
     .refusal = "link: is the player file lord/PLAYER.DAT"},
    {.name = "the player file a symbolic link to the text file",
     .scene =
         [](ScriptedSystem& s) {
           s.files.erase(kPlayer);
           s.add_bytes("node/heroform.1", "Kids 4\r\n");
           s.symbolic_links[kPlayer] = "node/heroform.1";
         },
     .text = "node/heroform.1",
     .named = false,
     .refusal = "node/heroform.1: is the player file lord/PLAYER.DAT",
     .looks = 2},
    {.name = "the player file a symbolic link to another file",
     .scene =
         [](ScriptedSystem& s) {
           s.files.erase(kPlayer);
           s.add_bytes("data/p.dat", "x");
           s.add_bytes("data/notes.txt", "Kids 4\r\n");
           s.symbolic_links[kPlayer] = "data/p.dat";
         },
     .text = "data/notes.txt"},
    {.name = "the player file through another path",
     .scene = [](ScriptedSystem&) {},
     .text = "lord/../lord/PLAYER.DAT",
     .refusal = "lord/../lord/PLAYER.DAT: is the player file lord/PLAYER.DAT"},
    {.name = "the player file's lock file by a hard link",
     .scene =
         [](ScriptedSystem& s) {
           s.add("lord/PLAYER.DAX");
           s.files["notes.txt"] = s.files.at("lord/PLAYER.DAX");
         },
     .text = "notes.txt",
     .refusal = "notes.txt: is the lock file lord/PLAYER.DAX"},
    {.name = "its own lock file by a symbolic link",
     .scene =
         [](ScriptedSystem& s) {
           s.add("notes.txX");
           s.symbolic_links["notes.txt"] = "notes.txX";
         },
     .text = "notes.txt",
     .refusal = "notes.txt: is the lock file notes.txX"},
    {.name = "its lock file's name that of a data file in another case",
     .scene = [](ScriptedSystem& s) { s.add_bytes("app.tsx", "code\n"); },
     .text = "app.tsv",
     .refusal = "app.tsv: its lock file app.tsX would be app.tsx, which holds data and is no "
                "lock file; choose another name"},
    // An empty one is a lock file left behind, which the lock may take over.
    {.name = "its lock file's name that of an empty file in another case",
     .scene = [](ScriptedSystem& s) { s.add("app.tsx"); },
     .text = "app.tsv"},
    // The default name is not -f's: its lock file's name is not looked at.
    {.name = "its lock file's name that of a data file, unnamed",
     .scene = [](ScriptedSystem& s) { s.add_bytes("app.tsx", "code\n"); },
     .text = "app.tsv",
     .named = false},
    {.name = "a plain text file costs a look, and one at the player file",
     .scene = [](ScriptedSystem& s) { s.add_bytes("heroform.1", "Kids 4\r\n"); },
     .text = "heroform.1",
     .named = false,
     .looks = 2},
    // The job's own open then says that the text file is not there.
    {.name = "a symbolic link leading nowhere",
     .scene = [](ScriptedSystem& s) { s.symbolic_links["link"] = "gone.txt"; },
     .text = "link"},
    // A look that fails counts as no file: the text file is left to the
    // job, whose own open then meets the fault.
    {.name = "EIO on the look at the text file allows it",
     .scene =
         [](ScriptedSystem& s) {
           s.files["song.txt"] = s.files.at(kPlayer);
           s.fail(Call::look_through, 1, EIO);
         },
     .text = "song.txt",
     .named = false,
     .looks = 1},
    {.name = "EIO on the look at the player file allows it",
     .scene =
         [](ScriptedSystem& s) {
           s.files["song.txt"] = s.files.at(kPlayer);
           s.fail(Call::look_through, 2, EIO);
         },
     .text = "song.txt",
     .named = false},
};

}  // namespace

TEST(TextIdentity, RefusesAnotherFileOfTheJobWithItsMessageInBothNameStyles) {
  for (const bool names_fold : {false, true}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string("text identity, ") +
                   (names_fold ? "names matched by the system: " : "case told apart: ") + row.name);
      try {
        ScriptedSystem system;
        system.names_fold = names_fold;
        system.add_bytes(kPlayer, std::string(2 * kRecordSize, 'x'));
        row.scene(system);
        std::string refusal;
        try {
          refuse_text_file_of_another_kind(system, row.text, kPlayerAsked, row.named);
        } catch (const NotATextFile& e) {
          refusal = e.what();
          EXPECT_EQ(e.exit_code(), kExitCommandLine);
        }
        EXPECT_EQ(refusal, row.refusal) << "the refusal (empty: allowed)";
        if (row.looks >= 0) {
          // A name asked for in another case, where the system tells case
          // apart, is looked at, its directory read, and the name found
          // looked at: one name, three calls.
          const auto looks = std::count(system.log.begin(), system.log.end(), Call::look_through);
          const auto lists = std::count(system.log.begin(), system.log.end(), Call::list);
          EXPECT_TRUE(looks - lists == row.looks &&
                      static_cast<std::size_t>(looks + lists) == system.log.size())
              << std::to_string(system.log.size()) + " calls made, " +
                     std::to_string(looks - lists) + " names looked at, not " +
                     std::to_string(row.looks);
        }
        EXPECT_EQ(system.open_handles(), 0) << "handles left open";
      } catch (const std::exception& e) {
        ADD_FAILURE() << "ends with " << e.what();
      }
    }
  }
}

}  // namespace identity_tables
