// The export's text file under another spelling, against the scripted
// system: the file that the import would find in another letter case is
// the one replaced, by rename and in place, and keeps its spelling; a
// directory that cannot be read leaves the name as given. Every file's
// bytes are checked afterwards, and that nothing is left open.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/text_file.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/scripted_system.h"
#include "text/text_form.h"
#include "util/failure.h"

namespace {

using testing_support::Call;
using testing_support::call_name;
using testing_support::patterned_record;
using testing_support::ScriptedSystem;

constexpr std::int16_t kAccount = 1;
const std::string kDir = "text/";
const std::string kAsked = kDir + "heroform.1";   // the name the export is given
const std::string kOther = kDir + "HEROFORM.1";   // the file there, in another case
const std::string kBeside = kDir + "heroform.2";  // another file, never touched

// A directory holding the text file in another case, longer than the new
// one (so that a write in place has to cut it), and a file beside it.
struct Scene {
  ScriptedSystem system;
  PlayerRecord record = patterned_record(7);
  std::string fresh = format_text_form(kAccount, record);
  std::string old = format_text_form(kAccount, PlayerRecord{}) + "an older, longer file\r\n";
  std::string beside = "another node's file\r\n";
  explicit Scene(bool in_place, bool fold = false) {
    system.add_bytes(kOther, old);
    system.set_mode(kOther, 0600);
    system.add_bytes(kBeside, beside);
    system.names_fold = fold;
    if (in_place) system.closed_directories.insert(kDir);
  }
  // The export: its error, or empty.
  std::string run() {
    try {
      write_text_form(system, kAccount, kAsked, record);
      return {};
    } catch (const Failure& failure) {
      return failure.what();
    }
  }
  // Every file there, with its bytes; and no handle left open.
  std::map<std::string, std::string> files() const {
    EXPECT_EQ(system.open_handles(), 0);
    std::map<std::string, std::string> all;
    for (const auto& [name, id] : system.files) all[name] = system.bytes(name);
    return all;
  }
};

using Files = std::map<std::string, std::string>;

// The case variant is replaced under its own spelling, by rename (its
// permissions kept) and in place, also where the system matches names
// itself; the file beside it is left as it was.
TEST(ExportSpelling, TheExportReplacesTheFileInAnotherCase) {
  const struct {
    const char* what;
    bool in_place;
    bool fold;
    int renames;
  } cases[] = {
      {"by rename", false, false, 1},
      {"in place", true, false, 0},
      {"by rename, the system matching names", false, true, 1},
      {"in place, the system matching names", true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.in_place, c.fold);
    EXPECT_EQ(scene.run(), "");
    EXPECT_EQ(scene.files(), (Files{{kOther, scene.fresh}, {kBeside, scene.beside}}));
    EXPECT_EQ(scene.system.mode(kOther), 0600u);
    EXPECT_EQ(scene.system.calls(Call::rename), c.renames);
    EXPECT_EQ(scene.system.calls(Call::list), 1);
  }
}

// A directory that cannot be read leaves the name as given: by rename the
// export makes that file and leaves the other spelling alone; in place,
// where no file can be made, it is refused and nothing changes.
TEST(ExportSpelling, ADirectoryThatCannotBeReadLeavesTheNameAsGiven) {
  Scene renamed(false);
  renamed.system.fail(Call::list, 1, EIO);
  EXPECT_EQ(renamed.run(), "");
  EXPECT_EQ(renamed.files(),
            (Files{{kAsked, renamed.fresh}, {kOther, renamed.old}, {kBeside, renamed.beside}}));
  EXPECT_EQ(renamed.system.mode(kAsked), 0644u);
  EXPECT_EQ(renamed.system.mode(kOther), 0600u);

  Scene in_place(true);
  in_place.system.fail(Call::list, 1, EACCES);
  EXPECT_EQ(in_place.run(), kAsked + ": Permission denied");
  EXPECT_EQ(in_place.files(), (Files{{kOther, in_place.old}, {kBeside, in_place.beside}}));
}

// With each call of the export by rename failing in turn, the error names
// the file by its spelling once (the name asked for where the look at it
// fails), and it is the old one byte for byte, or
// the whole new one where only the rename's sync failed.
TEST(ExportSpelling, AnyCallFailingLeavesTheFileInAnotherCaseWholeOldOrNew) {
  Scene clean(false);
  ASSERT_EQ(clean.run(), "");
  std::map<Call, int> counts;
  for (const Call call : clean.system.log) {
    const int nth = ++counts[call];
    SCOPED_TRACE(std::string(call_name(call)) + " #" + std::to_string(nth));
    // The look at the name answers only what is there, with no error; a
    // failed reading of the directory is the case above.
    if (call == Call::look_kind || call == Call::list) continue;
    Scene scene(false);
    scene.system.fail(call, nth, EIO);
    const std::string message = scene.run();
    const bool written = call == Call::sync_directory;
    // The first look is at the name asked for, before its spelling is found.
    const bool first_look = call == Call::look_entry && nth == 1;
    EXPECT_EQ(message, (first_look ? kAsked : kOther) +
                           (written ? ": written but not confirmed on the disk" : "") +
                           ": Input/output error");
    EXPECT_EQ(scene.files(),
              (Files{{kOther, written ? scene.fresh : scene.old}, {kBeside, scene.beside}}));
    EXPECT_EQ(scene.system.mode(kOther), 0600u);
  }
}

}  // namespace
