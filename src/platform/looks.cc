/*
 * Turns the System's looks at a name or an open handle into an error code or a kind that callers
 * can act on, with the facts found in the output parameters.
 */
#include "platform/looks.h"

#include <cerrno>

namespace platform {

int identify(System& system, const std::string& path, Identity* id) {
  const int code = system.look(path, Lookup::fresh, id);
  if (code == ENOTDIR) return ENOENT;
  if (code != 0) return code;
  return id->regular() || id->deleted ? 0 : ENOENT;
}

EntryKind entry_kind(System& system, const std::string& path) {
  Identity found;
  // Any failed look gives `none`, not only a missing name.
  return system.look(path, Lookup::kind, &found) == 0 ? found.kind : EntryKind::none;
}

int check_replaceable(System& system, const std::string& path, Permissions* existing,
                      Identity* identity) {
  *existing = Permissions{};
  *identity = Identity{};
  Identity found;
  if (const int code = system.look(path, Lookup::entry, &found); code != 0) {
    // Both outputs are still cleared here, which is how a caller tells a free name from a regular
    // file.
    return code == ENOENT ? 0 : code;
  }
  if (found.kind == EntryKind::directory) return EISDIR;
  if (found.kind != EntryKind::ordinary) return kNotRegular;
  *existing = Permissions{true, found.mode, found.user, found.group};
  *identity = found;
  return 0;
}

int check_in_place(System& system, Handle handle, const Identity& looked, std::int64_t* size) {
  Identity now;
  if (const int code = system.look_at(handle, &now); code != 0) return code;
  if (!now.regular()) return kNotRegular;
  // No name left: another file was renamed over it.
  if (!now.same_file(looked) || now.links == 0) return kChanged;
  // Tested after the identity, so kLinked always concerns the file looked at; zero links went
  // above, leaving two or more.
  if (now.links != 1) return kLinked;
  *size = now.size;
  return 0;
}

}  // namespace platform
