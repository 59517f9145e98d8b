// File names as DOS matches them, the same on every system and over the
// System they are asked of: the exact name if the directory holds it, else
// the first in byte order of its entries that equal the name ignoring ASCII
// case. On a system that matches names ignoring case itself (Windows) the
// system finds the file, and one look at it tells the entry's own
// spelling (System::spell_entry). A look returns the spelling it found, and
// whoever opens takes it: what a reading of a directory found is handed on
// by the caller, so that a file beside one just looked for is opened by its
// spelling without reading the directory again.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "platform/system.h"

namespace platform {

// The entry names of one directory, as one reading of it gave them. `dir`
// is the directory part of the paths it serves: with its separator, or "."
// for a path without one.
struct Listing {
  std::string dir;
  std::vector<std::string> names;
};

// `path` with its last component spelt as the entry that DOS takes for it
// in `listing`, or empty where the listing is of another directory or
// holds no such entry.
std::string spelling_in(const Listing& listing, const std::string& path);

// Reads the directory of `path` and finds the entry that DOS takes for it:
// 0 and `actual` set, ENOENT, or the reading's error. The names read go to
// `listing`, if given.
int find_dos_name(System& system, const std::string& path, std::string* actual,
                  Listing* listing = nullptr);

// The name by which DOS finds the file `path`, as File::open_existing does.
// Where the system matches names itself, the entry's own spelling; else
// `path` when any entry is there by that name (a dangling symbolic link
// too), else the entry that equals it ignoring ASCII case. `path` where
// there is none, and where the directory cannot be read.
std::string name_as_found(System& system, const std::string& path);

// What a look found: `code` 0 with the entry's name and the file's
// identity; ENOENT where no ordinary file answers to the name; or an error.
struct Look {
  int code = ENOENT;
  std::string name;
  Identity id;
};

// The ordinary file that `path` names as DOS matches names, asked of the
// file system itself (platform::identify); where the system matches names
// itself, a file found is named as its directory spells it.
Look look_as_dos(System& system, const std::string& path);

// The same look where an exclusive creation of `path` comes next, which
// asks the file system itself for the exact name: the directory's listing
// alone answers for a name in any case. Where the look reads the directory,
// the names it read go to `listing` (else it is left as it is), for the
// spelling of a file beside `path`.
Look look_before_creating(System& system, const std::string& path, Listing* listing);

// The file that `path` names as DOS matches names (Lookup::through):
// the exact name if it is there, else the entry that equals it ignoring
// ASCII case, its name as found in `found`. A symbolic link is followed
// for the identity. 0 (a link that leads nowhere with no file behind it);
// ENOENT where no entry answers to the name; or another error.
int look_at_name_as_dos(System& system, const std::string& path, Identity* found);

// The name of the entry that a look found under `name`, as its directory
// spells it: a look gives that already where the system tells case apart.
// `name` where the directory cannot be read.
std::string entry_spelling(System& system, const std::string& name);

}  // namespace platform
