#include "files/text_identity.h"

#include "files/journal.h"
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

// Whether the directories of the paths `a` and `b` are one: spelt alike
// ignoring case, or opened as the same directory.
bool same_directory(platform::System& system, const std::string& a, const std::string& b) {
  const std::string first = platform::directory_of(a);
  const std::string second = platform::directory_of(b);
  if (ascii::equal_ignoring_case(first, second)) return true;
  platform::Identity ids[2];
  const std::string* dirs[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    platform::Handle handle;
    const std::string dir = dirs[i]->empty() ? "." : *dirs[i];
    if (system.open(dir, platform::OpenMode::directory, &handle) != 0) return false;
    const int code = system.look_at(handle, &ids[i]);
    system.close(handle);
    if (code != 0 || ids[i].inode == 0) return false;
  }
  return ids[0].same_file(ids[1]);
}

// Throws when `text` is named, in any case, as the player file's journal,
// whether or not one is there now: an export would make it. (A name that
// ends in X, a lock file's, the command line refuses.)
void refuse_journal_name(platform::System& system, const std::string& text,
                         const std::string& player) {
  const std::string journal = journal_path(player);
  if (ascii::equal_ignoring_case(platform::last_component(text),
                                 platform::last_component(journal)) &&
      same_directory(system, text, journal)) {
    throw NotATextFile(
        text, "is named as the journal " + journal + " of the player file; choose another name");
  }
}

}  // namespace

void refuse_text_file_of_another_kind(platform::System& system, const std::string& text,
                                      const std::string& player, bool named) {
  refuse_journal_name(system, text, player);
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
