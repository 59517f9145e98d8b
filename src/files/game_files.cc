#include "files/game_files.h"

#include <array>

#include "files/journal.h"
#include "files/player_store.h"
#include "lock/lock_file.h"
#include "platform/dos_names.h"
#include "platform/path.h"
#include "util/ascii.h"
#include "util/failure.h"

namespace {

struct GameFile {
  std::string path;
  const char* what;
};

// Whether the directories `a` and `b` are one, as far as a look can tell.
bool same_directory(platform::System& system, const std::string& a, const std::string& b) {
  if (a == b) return true;
  platform::Identity x;
  platform::Identity y;
  return system.look(a, platform::Lookup::through, &x) == 0 &&
         system.look(b, platform::Lookup::through, &y) == 0 && x.kind == y.kind && x.same_file(y);
}

}  // namespace

std::string history_path(const std::string& dir) { return dir + "HEROFORM.LOG"; }

void refuse_game_file(platform::System& system, const std::string& file, const std::string& dir,
                      const std::string& option) {
  const std::string player = platform::name_as_found(system, player_path(dir));
  const std::array<GameFile, 4> game = {{{player, "the player file"},
                                         {lock_name(player), "the player file's lock file"},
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
    if (there && platform::look_at_name_as_dos(system, g.path, &other) == 0 &&
        other.same_file(found)) {
      refuse(g);
    }
  }
}
