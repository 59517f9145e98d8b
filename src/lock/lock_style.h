// What the system and the file system under a lock file do differently for
// the lock protocol, named once and chosen once a lock, as a locking style:
// the protocol asks the style rather than branching on the system.
//
// Quirks that one code serves on every file system need no style: NFS
// emulates flocks with record locks and wants a descriptor open for writing
// (the take-over probes the flock first and gives it back before its record
// lock, through a descriptor open for writing); sshfs and SMB refuse the
// loser of a race for a name with EPERM or EBUSY, and a client's cached
// entry gives EEXIST (the refusal is asked again for as long as a lock file
// is waited for); a file system without record locks answers ENOLCK (the
// take-over's own guards serialise it); an SMB server refuses to delete a
// file open anywhere (remove_if_same tries again).
#pragma once

#include <string>

#include "platform/system.h"

struct LockStyle {
  // The system matches names ignoring case itself (Windows): every entry
  // that refuses the lock file's creation and is no lock is in the way, and
  // an entry's spelling is read from its directory only when it is asked.
  bool names_fold = false;
  // A file deleted while another process holds it open keeps its name
  // until that process closes it, and refuses every open meanwhile
  // (Windows): such a lock file has a live holder.
  bool deleted_names_linger = false;
  // The system has flocks beside record locks, and can tell who holds a
  // record lock of a file this user may only read (POSIX): the take-over
  // flocks the lock file's directory, probes a lock file for an flock, and
  // probes one it may only read without locking it.
  bool flocks = true;
  // Creating a file fails where one of its name exists, on every client
  // (not on smbnetfs): only then can a lock file keep nodes apart.
  bool exclusive_creation = true;
  // The directory, for the warning where creation is not exclusive.
  std::string dir;
};

// The style of the system alone, which costs no call.
LockStyle system_lock_style(const platform::System& system);
// The style for lock files in `dir`: the system's, and what the kind of
// file system that holds `dir` changes of it (one question to the system).
LockStyle lock_style(platform::System& system, const std::string& dir);

// What the sysop should be told about lock files under `style`, or empty.
std::string creation_caveat(const LockStyle& style);
