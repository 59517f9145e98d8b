// The looks at a name that the lock protocol and the text file's
// replacement ask, built once for every system from System::look.
#pragma once

#include <string>

#include "platform/system.h"

namespace platform {

// The ordinary file that `path` names, asked of the file system itself
// (Lookup::fresh): 0; ENOENT where there is none or it is no ordinary file
// (ENOTDIR too); or an error. A name on a file being deleted while a
// holder keeps it open (Windows) is there, `deleted` with no identity.
int identify(System& system, const std::string& path, Identity* id);

// What `path` is, by its own entry (Lookup::kind): a symbolic link counts as
// what it leads to, and one that leads nowhere as `other`.
EntryKind entry_kind(System& system, const std::string& path);

// Looks at the entry `path` itself, not following a symbolic link: 0
// when it names nothing or a regular file, which a rename may then
// replace (then `existing` holds the regular file's permissions and
// `identity` which file it is); EISDIR for a directory, kNotRegular for
// anything else (a FIFO, a symbolic link), or another error.
int check_replaceable(System& system, const std::string& path, Permissions* existing,
                      Identity* identity);

// 0 when the open file `handle` is still the regular file `looked` shows,
// with that one name only, and `size` its length now; else kNotRegular,
// kChanged (another file, or no name left) or kLinked.
int check_in_place(System& system, Handle handle, const Identity& looked, std::int64_t* size);

}  // namespace platform
