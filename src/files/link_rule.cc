#include "files/link_rule.h"

std::string link_refusal(platform::System& system, const platform::File& file) {
  platform::Identity entry;
  if (system.look(file.name(), platform::Lookup::entry, &entry) != 0 || !entry.symbolic_link) {
    return {};
  }
  platform::Identity target;
  platform::Identity opened;
  if (system.look(file.name(), platform::Lookup::through, &target) != 0 ||
      file.look_at(&opened) != 0 || !opened.same_file(target)) {
    return "is a symbolic link that changed while it was opened; nothing changed";
  }
  if (entry.user == 0 || entry.user == target.user) return {};
  return "is a symbolic link of user " + std::to_string(entry.user) + " to a file of user " +
         std::to_string(target.user) +
         "; followed only where the link is root's or the file's owner's; nothing changed";
}
