#include "platform/dos_names.h"

#include <string_view>
#include <utility>

#include "platform/looks.h"
#include "platform/path.h"
#include "util/ascii.h"

namespace platform {
namespace {

// The exact name if it is there, else the first in byte order of those
// that equal it ignoring case.
const std::string* best_match(const std::vector<std::string>& names, std::string_view name) {
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    if (!ascii::equal_ignoring_case(n, name)) continue;
    if (n == name) return &n;
    // The scan goes on after a match, since the exact name may still come, and keeping the
    // smallest makes the result independent of listing order: for "a.txt", "A.TXT" beats "A.txt"
    // because 'T' sorts before 't'.
    if (best == nullptr || *best > n) best = &n;
  }
  return best;
}

// Reads the directory of `path`: 0 with the reading, or its error.
int read_directory(System& system, const std::string& path, Listing* read) {
  read->dir = directory_of(path);
  return system.list_directory(read->dir, &read->names);
}

Look identified(System& system, const std::string& name) {
  Look found;
  found.name = name;
  found.code = identify(system, name, &found.id);
  return found;
}

}  // namespace

std::string spelling_in(const Listing& listing, const std::string& path) {
  // The directories are compared as text: a listing read for "a" has dir ".", so it does not serve
  // "./a", whose directory is "./".
  if (listing.dir != directory_of(path)) return {};
  const std::string* best = best_match(listing.names, last_component(path));
  if (best == nullptr) return {};
  // directory_part, not directory_of, so that "readme" becomes "README" and not ".README".
  return std::string(directory_part(path)) + *best;
}

int find_dos_name(System& system, const std::string& path, std::string* actual, Listing* listing) {
  Listing read;
  if (const int code = read_directory(system, path, &read); code != 0) return code;
  std::string found = spelling_in(read, path);
  // Moved only after the spelling was taken from it, and handed over even when no entry matched.
  if (listing != nullptr) *listing = std::move(read);
  if (found.empty()) return ENOENT;
  *actual = std::move(found);
  return 0;
}

std::string name_as_found(System& system, const std::string& path) {
  if (system.matches_names_ignoring_case()) return entry_spelling(system, path);
  if (entry_kind(system, path) != EntryKind::none) return path;
  std::string actual;
  return find_dos_name(system, path, &actual) == 0 ? actual : path;
}

Look look_as_dos(System& system, const std::string& path) {
  Look exact = identified(system, path);
  if (system.matches_names_ignoring_case()) {
    // The file found is named as its directory spells it where one more
    // look tells that; the common case, no file there, costs nothing.
    if (std::string spelt; exact.code == 0 && system.spell_entry(path, &spelt) == 0) {
      exact.name = std::move(spelt);
    }
    return exact;
  }
  if (exact.code != ENOENT) return exact;
  Listing read;
  if (const int code = read_directory(system, path, &read); code != 0) return {code, path, {}};
  const std::string spelt = spelling_in(read, path);
  if (spelt.empty() || spelt == path) return {ENOENT, path, {}};
  Look other = identified(system, spelt);
  if (other.code != 0) other.code = ENOENT;
  return other;
}

Look look_before_creating(System& system, const std::string& path, Listing* listing) {
  if (system.matches_names_ignoring_case()) return look_as_dos(system, path);
  Listing read;
  if (const int code = read_directory(system, path, &read); code != 0) {
    // Without the directory there can be no file; after other errors a look by name may still
    // succeed.
    return code == ENOENT ? Look{ENOENT, path, {}} : look_as_dos(system, path);
  }
  std::string spelt = spelling_in(read, path);
  if (listing != nullptr) *listing = std::move(read);
  // Where the listing shows none, the creation that follows asks the file
  // system itself for the exact name, as a look by name would.
  if (spelt.empty()) return {ENOENT, path, {}};
  return identified(system, spelt);
}

int look_at_name_as_dos(System& system, const std::string& path, Identity* found) {
  const int code = system.look(path, Lookup::through, found);
  if (code != ENOENT || system.matches_names_ignoring_case()) return code;
  std::string spelt;
  if (const int read = find_dos_name(system, path, &spelt); read != 0) return read;
  if (spelt == path) return ENOENT;
  return system.look(spelt, Lookup::through, found);
}

std::string entry_spelling(System& system, const std::string& name) {
  if (!system.matches_names_ignoring_case()) return name;
  std::string spelt;
  if (const int code = system.spell_entry(name, &spelt); code != ENOTSUP) {
    return code == 0 ? spelt : name;
  }
  Listing read;
  if (read_directory(system, name, &read) != 0) return name;
  spelt = spelling_in(read, name);
  return spelt.empty() ? name : spelt;
}

}  // namespace platform
