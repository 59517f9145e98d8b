// The system disk's answer to "is something that is no lock file in the
// way of the lock name?", on which the lock loop decides between waiting
// and going on without a lock. Many runs at once showed the fault: a lock
// file created again between a run's look and this question counted as a
// directory in the way, and the run went on without the lock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace
