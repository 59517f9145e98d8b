/*
 * Finds a file under a DOS-style name by combining probes of single names with a search of the
 * directory's listing. look_as_dos probes first and lists only after ENOENT, while
 * look_before_creating lists first and probes only a spelling that the listing shows. Nothing is
 * kept between calls, so a result can be outdated once the caller acts on it.
 */
#include "lock/dos_look.h"

#include <utility>

#include "platform/path.h"

namespace {

Look identified(platform::System& system, const std::string& name) {
  Look found;
  found.name = name;
  found.code = system.identify(name, &found.id);
  return found;
}

// Reads the directory of `path`: 0 with the reading, or its error.
int read_directory(platform::System& system, const std::string& path, platform::Listing* read) {
  read->dir = platform::directory_of(path);
  return system.list_directory(read->dir, &read->names);
}

}  // namespace

Look look_as_dos(platform::System& system, const std::string& path) {
  Look exact = identified(system, path);
  if (exact.code != ENOENT || system.matches_names_ignoring_case()) return exact;
  platform::Listing read;
  if (const int code = read_directory(system, path, &read); code != 0) return {code, path, {}};
  const std::string spelt = platform::spelling_in(read, path);
  // A listing that shows the exact name does not overrule the probe that just missed it.
  if (spelt.empty() || spelt == path) return {ENOENT, path, {}};
  Look other = identified(system, spelt);
  // Any error on the other spelling counts as absence, though `name` keeps that spelling.
  if (other.code != 0) other.code = ENOENT;
  return other;
}

Look look_before_creating(platform::System& system, const std::string& path,
                          platform::Listing* listing) {
  if (system.matches_names_ignoring_case()) return look_as_dos(system, path);
  platform::Listing read;
  if (const int code = read_directory(system, path, &read); code != 0) {
    // A directory that refuses listing, say with EACCES, may still allow a probe by name.
    return code == ENOENT ? Look{ENOENT, path, {}} : look_as_dos(system, path);
  }
  std::string spelt = platform::spelling_in(read, path);
  // The search above must come first, as this move empties `read`.
  if (listing != nullptr) *listing = std::move(read);
  // Where the listing shows none, the creation that follows asks the file
  // system itself for the exact name, as a look by name would.
  if (spelt.empty()) return {ENOENT, path, {}};
  return identified(system, spelt);
}

std::string entry_spelling(platform::System& system, const std::string& name) {
  if (!system.matches_names_ignoring_case()) return name;
  platform::Listing read;
  if (read_directory(system, name, &read) != 0) return name;
  const std::string spelt = platform::spelling_in(read, name);
  return spelt.empty() ? name : spelt;
}
