/*
 * Refuses a file name that would hit one of the game directory's own files. Each of the four is
 * tested twice: by name within the same directory, which also catches a file not there yet, and by
 * identity, which catches another path or link to one that exists. The first match throws.
 */
#include "files/game_files.h"

#include <array>

#include "files/journal.h"
#include "files/player_store.h"
#include "lock/lock_file.h"
#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/path.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

struct GameFile {
  std::string path;
  const char* what;
};

// The directory part of a path as one spelling of it: every separator the
// system's own, none at the end, "." for none.
std::string plain_directory(std::string dir) {
  for (char& c : dir) {
    // A colon is kept even where it counts as a separator, so that "C:GAME" stays a drive and a
    // name.
    if (platform::kSeparators.find(c) != std::string_view::npos && c != ':') {
      c = platform::kSeparator;
    }
  }
  while (dir.size() > 1 && dir.back() == platform::kSeparator) dir.pop_back();
  return dir.empty() ? "." : dir;
}

// Whether the directories `a` and `b` are one: spelt alike (in any case
// where the system matches names itself), or one directory to a look.
bool same_directory(platform::System& system, const std::string& a, const std::string& b) {
  const std::string x = plain_directory(a);
  const std::string y = plain_directory(b);
  if (x == y || (system.matches_names_ignoring_case() && ascii::equal_ignoring_case(x, y))) {
    return true;
  }
  // Paths spelt differently can still be one directory, through a link for instance. A look that
  // fails for either counts as different.
  platform::Identity one;
  platform::Identity other;
  return system.look(x, platform::Lookup::through, &one) == 0 &&
         system.look(y, platform::Lookup::through, &other) == 0 &&
         one.kind == platform::EntryKind::directory && other.kind == one.kind &&
         one.same_file(other);
}

}  // namespace

// `dir` is joined as it stands, so it must be empty or end in a separator.
std::string history_path(const std::string& dir) { return dir + "HEROFORM.LOG"; }

void refuse_game_file(platform::System& system, const std::string& file, const std::string& dir,
                      const std::string& option) {
  // The journal's path needs the name as found, since its extension takes its case from the name's
  // last letter: "x.dat" gives "x.jnl", "x.DAT" gives "x.JNL".
  const std::string player = platform::name_as_found(system, player_path(dir));
  const std::array<GameFile, 4> game = {
      {{player, "the player file"},
       {lock_name(player_path(dir)), "the player file's lock file"},
       {journal_path(player), "the player file's journal"},
       {history_path(dir), "the history of changes"}}};
  const auto refuse = [&](const GameFile& g) {
    throw Failure("option " + option + " '" + file + "'",
                  std::string("is ") + g.what + " " + g.path + "; choose another name",
                  kExitCommandLine);
  };
  const std::string_view name = platform::last_component(file);
  const bool in_game_directory =
      same_directory(system, platform::directory_of(file), platform::directory_of(player));
  platform::Identity found;
  const bool there = platform::look_at_name_as_dos(system, file, &found) == 0 && found.regular();
  for (const GameFile& g : game) {
    if (in_game_directory && ascii::equal_ignoring_case(name, platform::last_component(g.path))) {
      refuse(g);
    }
    platform::Identity other;
    // A game file that is not there has no identity to compare; only the name test above can catch
    // it.
    if (there && platform::look_at_name_as_dos(system, g.path, &other) == 0 &&
        other.same_file(found)) {
      refuse(g);
    }
  }
}
