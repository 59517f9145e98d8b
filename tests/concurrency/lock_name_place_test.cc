// The system's answer to "what is in the place of the lock name?", on
// which the lock loop decides between waiting and going on without a lock.
// Among many runs at once a lock file may be created again between a run's
// look and this question: it must count as a lock file, waited for, not as
// a directory in the way, or the run goes on without the lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_names.h"
#include "platform/looks.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace {

using namespace testing_support;

TEST(LockNamePlace, OnlyWhatIsNoLockFileIsInTheWay) {
  using platform::EntryKind;
  TempDir dir;
  platform::System& system = platform::operating_system();
  write_file(dir / "lock.X", "");
  ASSERT_EQ(::mkdir((dir / "dir.X").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling.X").c_str()), 0);
  ASSERT_EQ(::symlink("lock.X", (dir / "link.X").c_str()), 0);

  EXPECT_EQ(platform::entry_kind(system, dir / "lock.X"),
            EntryKind::ordinary);  // a lock file: wait for it
  // The lock file it names, as a look sees it.
  EXPECT_EQ(platform::entry_kind(system, dir / "link.X"), EntryKind::ordinary);
  EXPECT_EQ(platform::entry_kind(system, dir / "dir.X"), EntryKind::directory);
  EXPECT_EQ(platform::entry_kind(system, dir / "dangling.X"),
            EntryKind::other);  // blocks the creation
  EXPECT_EQ(platform::entry_kind(system, dir / "none.X"), EntryKind::none);
}

// The first look of an acquisition reads the directory alone; it must see
// what every later look sees.
TEST(LockNamePlace, TheFirstLookFindsWhatLaterLooksFind) {
  TempDir dir;
  platform::System& system = platform::operating_system();
  write_file(dir / "lock.X", "");
  write_file(dir / "OTHER.X", "");
  ASSERT_EQ(::mkdir((dir / "dir.X").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("lock.X", (dir / "link.X").c_str()), 0);
  const struct {
    const char* looked_for;
    int code;
    const char* found;
  } cases[] = {
      {"lock.X", 0, "lock.X"},     {"LOCK.x", 0, "lock.X"}, {"other.X", 0, "OTHER.X"},
      {"link.X", 0, "link.X"},     {"dir.X", ENOENT, ""},   {"none.X", ENOENT, ""},
      {"none/lock.X", ENOENT, ""},
  };
  for (const auto& c : cases) {
    for (const bool first : {true, false}) {
      const std::string path = dir / c.looked_for;
      const platform::Look look = first ? platform::look_before_creating(system, path, nullptr)
                                        : platform::look_as_dos(system, path);
      const std::string what =
          std::string(c.looked_for) + (first ? ", first look" : ", later look");
      EXPECT_EQ(look.code, c.code) << what;
      if (c.code == 0) {
        EXPECT_EQ(look.name, dir / c.found) << what;
      }
    }
  }
}

}  // namespace
