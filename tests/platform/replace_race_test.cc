// The export's replacement when another program is quicker for the name of
// its new file, against the scripted system: the name is given up for the
// next one, whichever refusal the file system gives the loser, and a
// refusal with no such name there is the directory's own (the file is then
// written in place). Every file's bytes are checked afterwards, and that
// nothing is left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/file.h"
#include "platform/replace_steps.h"
#include "platform/system.h"
#include "support/scripted_system.h"

namespace {

using testing_support::Call;
using testing_support::ScriptedSystem;

const std::string kDir = "text/";
const std::string kText = kDir + "heroform.1";
const std::string kOld = "the old text file\r\n";
const std::string kNew = "the new text file, longer\r\n";
const std::string kTheirs = "another program's file\r\n";

std::string temporary(unsigned attempt) { return platform::temporary_name(kText, attempt); }

TEST(ReplaceRace, ALostRaceForTheNewFilesNameTriesTheNextName) {
  const struct {
    const char* what;
    int refusal;     // what the creation of a name another program took answers
    unsigned taken;  // how many names, one after another, the other program takes first
    int code;        // what the replacement answers
    bool replaced;   // the text file holds the new bytes
  } cases[] = {
      {"EEXIST, one name taken", EEXIST, 1, 0, true},
      {"sshfs's EACCES for a name another client holds", EACCES, 1, 0, true},
      {"SMB's EPERM for a name another client holds", EPERM, 2, 0, true},
      {"EBUSY, a file being deleted", EBUSY, 3, 0, true},
      {"every name taken", EACCES, 100, platform::kNoTemporaryName, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSystem system;
    system.add_bytes(kText, kOld);
    std::map<std::string, std::string> theirs;
    for (unsigned i = 0; i < c.taken; ++i) {
      theirs[temporary(i)] = kTheirs;
      system.add_bytes(temporary(i), kTheirs);
      // The scripted creation answers EEXIST for a name that is there.
      if (c.refusal != EEXIST) system.fail(Call::create_new, static_cast<int>(i) + 1, c.refusal);
    }
    platform::Unfinished unfinished;
    const int code = platform::replace_file(
        system, kText, kNew, [](const platform::File&) { FAIL() << "written in place"; },
        &unfinished);
    EXPECT_EQ(code, c.code) << platform::error_text(code);
    if (code != 0) {
      EXPECT_EQ(platform::error_text(code),
                "another program took each name tried for the new file beside it");
    }
    EXPECT_EQ(unfinished, c.replaced ? platform::Unfinished::written_unconfirmed
                                     : platform::Unfinished::nothing_written);
    std::map<std::string, std::string> want = theirs;
    want[kText] = c.replaced ? kNew : kOld;
    std::map<std::string, std::string> files;
    for (const auto& [name, id] : system.files) files[name] = system.bytes(name);
    EXPECT_EQ(files, want);
    EXPECT_EQ(system.open_handles(), 0);
  }
}

// A refusal where no file bears the name is the directory's: the file is
// written in place, under its lock, and no other name is tried.
TEST(ReplaceRace, ARefusalWithNoSuchNameThereIsTheDirectorysOwn) {
  ScriptedSystem system;
  system.add_bytes(kText, kOld);
  system.fail(Call::create_new, 1, EACCES);
  int locked = 0;
  platform::Unfinished unfinished;
  const int code = platform::replace_file(
      system, kText, kNew, [&locked](const platform::File&) { ++locked; }, &unfinished);
  EXPECT_EQ(code, 0) << platform::error_text(code);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(system.calls(Call::create_new), 1);
  EXPECT_EQ(system.files.size(), 1U);
  EXPECT_EQ(system.bytes(kText), kNew);
  EXPECT_EQ(system.open_handles(), 0);
}

}  // namespace
