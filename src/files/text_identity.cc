#include "files/text_identity.h"

#include "lock/lock_file.h"
#include "platform/dos_names.h"
#include "platform/path.h"
#include "util/ascii.h"

namespace {

// Throws when `text` is the file that `other` names, saying what that is.
void refuse_if_same(platform::System& system, const std::string& text,
                    const platform::Identity& file, const std::string& other, const char* what) {
  platform::Identity found;
  if (platform::look_at_name_as_dos(system, other, &found) == 0 && found.same_file(file)) {
    throw NotATextFile(text, std::string("is ") + what + " " + found.name);
  }
}

}  // namespace

void refuse_text_file_of_another_kind(platform::System& system, const std::string& text,
                                      const std::string& player, bool named) {
  // A lock file under another name in another case is someone's file,
  // which the lock's take-over would delete: a name of the user's whose
  // lock file would be it is refused.
  if (named) {
    const std::string lock = lock_name(text);
    platform::Identity found;
    if (platform::look_at_name_as_dos(system, lock, &found) == 0 && found.regular() &&
        found.name != lock && found.size > 0) {
      throw NotATextFile(text, "its lock file " + lock + " would be " + found.name +
                                   ", which holds data and is no lock file; choose another name");
    }
  }
  platform::Identity file;
  if (platform::look_at_name_as_dos(system, text, &file) != 0 || !file.regular()) {
    return;  // the job's own error
  }
  // The player file's name may be a symbolic link to the text file.
  refuse_if_same(system, text, file, player, "the player file");
  // Otherwise one file under two names has two links, or the text file's
  // name is a symbolic link; a name of its own can be the player file's
  // only by letter case. (The lock files' names end in X, which no text
  // file's name does; a lock file that leads to the text file is never
  // written through.)
  if (!file.symbolic_link && file.links == 1 &&
      !ascii::equal_ignoring_case(platform::last_component(file.name),
                                  platform::last_component(player))) {
    return;
  }
  refuse_if_same(system, text, file, lock_name(player), "the lock file");
  refuse_if_same(system, text, file, lock_name(text), "the lock file");
}
