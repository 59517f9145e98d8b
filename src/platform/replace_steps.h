// The steps of replace_file(), which the platform layer alone takes; each
// system's file.cc gives them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace platform {

// What the replacement of an existing file keeps of it: its permission bits
// and, where this run may give files away (as root), its owner and group.
struct Permissions {
  bool known = false;
  std::uint32_t mode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

// Which file a name was when it was looked at, and how many names it had.
struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t links = 0;
};

// 0 when `path` names nothing or a regular file, which a rename may then
// replace (then `existing` holds the regular file's permissions and
// `identity` which file it is); EISDIR for a directory, kNotRegular for
// anything else (a FIFO, a symbolic link), or another error.
int check_replaceable(const std::string& path, Permissions* existing, Identity* identity);
// Renames `from` over `to`. On Windows a `to` that another program keeps
// open without sharing its deletion is tried again as File::open_existing
// tries a file.
int rename_file(const std::string& from, const std::string& to);
// Gets the directory entries of the directory that holds `path` (a rename
// into it, say) to the disk. Where the directory cannot be opened for that
// (no read permission) or the file system keeps no such state, 0.
int sync_directory_of(const std::string& path);
// Removes a file; never a directory.
int remove_file(const std::string& path);
// A name for a new file beside `path` that no other process of this program
// picks at the same time.
std::string temporary_name(const std::string& path, unsigned attempt);

}  // namespace platform
