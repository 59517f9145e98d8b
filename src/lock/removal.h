// The lock protocol's removal of a lock file: only the file it means,
// built once for every system from System::look and System::remove_file.
#pragma once

#include <string>

#include "platform/system.h"

// Removes the name `path` only if it is on the file `id` (the same file;
// and, when `unchanged`, of the same size and time of the last write):
// 0 when removed; ESTALE when it is on another file or none; EBUSY when
// a server refuses to delete a file that is open anywhere for longer
// than a second, or (Windows) where another program has the file open
// without sharing its deletion; or an error. `open` is a handle of that
// file (opened with read_write_delete where the system keeps deleted
// names, and the file is deleted through it), or kNoHandle; it is closed
// where the removal needs it closed, and then set to kNoHandle. Where the
// system keeps deleted names, the name stays until every handle of the
// file is closed: while another process holds the file open, a look
// finds it there still.
int remove_if_same(platform::System& system, const std::string& path, const platform::Identity& id,
                   bool unchanged, platform::Handle* open);
