// The game directory's own files, which a file named for a copy of the
// player file (a backup, the backup a restore reads) must not be.
#pragma once

#include <string>

#include "platform/system.h"

// The name of heroform's history of changes in the game directory `dir`.
std::string history_path(const std::string& dir);

// Throws a Failure (exit code 1) when `file` names, as DOS matches names
// and through any path or link, the player file of the game directory
// `dir`, its lock file, its journal or the history: by its name in that
// directory whether it is there or not, and by its identity where it is.
// `option` names the option whose FILE it is.
void refuse_game_file(platform::System& system, const std::string& file, const std::string& dir,
                      const std::string& option);
