// Which file a name leads to, so that one file reached under two names (a
// link, another path, another letter case) is known as one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct FileIdentity {
  std::string name;  // the entry found: the name asked for, or the one that equals it ignoring case
  // The file itself: device and inode on POSIX, the volume's serial number
  // and the file index on Windows.
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t links = 0;  // the names the file has
  std::int64_t size = 0;
  bool regular = false;        // an ordinary file, not a directory, device or FIFO
  bool symbolic_link = false;  // the entry is a link; the rest is of the file it leads to
  bool same_file(const FileIdentity& other) const {
    return device == other.device && index == other.index;
  }
};

// The file that `path` names as DOS matches names: the exact name if it is
// there, else the entry that equals it ignoring ASCII case. A symbolic
// link is followed for the identity. 0, ENOENT (none, or a link that leads
// nowhere), or another error. Nothing is opened on POSIX; on Windows the
// file is opened for its attributes only.
int identify_file(const std::string& path, FileIdentity* found);

}  // namespace platform
