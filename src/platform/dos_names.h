// File names as DOS matches them, the same on every system: the exact name
// if the directory holds it, else the first in byte order of its entries
// that equal the name ignoring ASCII case. The directory is read through the
// platform's list_directory(); what a reading found is handed on by the
// caller, so that a file beside one just looked for is opened by its
// spelling without reading the directory again.
#pragma once

#include <string>
#include <vector>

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
// 0 and `actual` set, ENOENT, or another error. The names read go to
// `listing`, if given.
int find_dos_name(const std::string& path, std::string* actual, Listing* listing = nullptr);

}  // namespace platform
