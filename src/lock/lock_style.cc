#include "lock/lock_style.h"

LockStyle system_lock_style(const platform::System& system) {
  LockStyle style;
  style.names_fold = system.matches_names_ignoring_case();
  style.deleted_names_linger = system.keeps_deleted_names();
  style.flocks = system.has_flocks();
  return style;
}

LockStyle lock_style(platform::System& system, const std::string& dir) {
  LockStyle style = system_lock_style(system);
  style.dir = dir;
  // smbnetfs, a FUSE client of SMB shares, creates a file without asking
  // the server for an exclusive creation: two of its mounts racing for one
  // name can both win.
  style.exclusive_creation = system.file_system_kind(dir) != "fuse.smbnetfs";
  return style;
}

std::string creation_caveat(const LockStyle& style) {
  if (style.exclusive_creation) return {};
  return style.dir +
         " is on smbnetfs, which creates no file exclusively: lock files cannot keep "
         "nodes on its mounts apart; mount the share with the kernel's cifs client";
}
