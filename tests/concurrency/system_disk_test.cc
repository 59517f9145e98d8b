// The system disk's answer to "is something that is no lock file in the
// way of the lock name?", on which the lock loop decides between waiting
// and going on without a lock. Among many runs at once a lock file may be
// created again between a run's look and this question: it must count as
// a lock file, waited for, not as a directory in the way, or the run goes
// on without the lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/disk.h"
#include "support/fixtures.h"

namespace {

using namespace testing_support;

TEST(SystemDisk, OnlyWhatIsNoLockFileIsInTheWay) {
  TempDir dir;
  platform::Disk& disk = platform::system_disk();
  write_file(dir / "lock.X", "");
  ASSERT_EQ(::mkdir((dir / "dir.X").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling.X").c_str()), 0);
  ASSERT_EQ(::symlink("lock.X", (dir / "link.X").c_str()), 0);

  EXPECT_FALSE(disk.occupied(dir / "lock.X"));  // a lock file: wait for it
  EXPECT_FALSE(disk.occupied(dir / "link.X"));  // the lock file it names, as look() sees it
  EXPECT_TRUE(disk.occupied(dir / "dir.X"));
  EXPECT_TRUE(disk.occupied(dir / "dangling.X"));  // blocks the exclusive creation
  EXPECT_FALSE(disk.occupied(dir / "none.X"));
}

// The first look of an acquisition reads the directory alone; it must see
// what every later look sees.
TEST(SystemDisk, TheFirstLookFindsWhatLaterLooksFind) {
  TempDir dir;
  platform::Disk& disk = platform::system_disk();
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
      std::string name;
      platform::FileId id;
      const std::string path = dir / c.looked_for;
      const int code =
          first ? disk.look_before_creating(path, &name, &id) : disk.look(path, &name, &id);
      const std::string what =
          std::string(c.looked_for) + (first ? ", first look" : ", later look");
      EXPECT_EQ(code, c.code) << what;
      if (c.code == 0) {
        EXPECT_EQ(name, dir / c.found) << what;
      }
    }
  }
}

}  // namespace
