// Looks for a file as DOS finds it, over the system's primitives: the exact
// name, else the first entry of its directory in byte order that equals it
// ignoring ASCII case. On a system that matches names ignoring case itself
// the system finds it, and the directory is read only for the entry's own
// spelling. A look returns the spelling found; whoever opens takes it.
#pragma once

#include <string>

#include "platform/dos_names.h"
#include "platform/system.h"

// What a look found: `code` 0 with the entry's name and the file's
// identity; ENOENT where no ordinary file answers to the name; or an error.
struct Look {
  int code = ENOENT;
  std::string name;
  platform::FileId id;
};

// The ordinary file that `path` names as DOS matches names, asked of the
// file system itself (System::identify).
Look look_as_dos(platform::System& system, const std::string& path);

// The same look where an exclusive creation of `path` comes next, which
// asks the file system itself for the exact name: the directory's listing
// alone answers for a name in any case. Where the look reads the directory,
// the names it read go to `listing` (else it is left as it is), for the
// spelling of a file beside `path`.
Look look_before_creating(platform::System& system, const std::string& path,
                          platform::Listing* listing);

// The name of the entry that a look found under `name`, as its directory
// spells it: a look gives that already where the system tells case apart.
std::string entry_spelling(platform::System& system, const std::string& name);
