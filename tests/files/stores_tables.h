// The scenes of the player file's and the text file's stores against the
// scripted system, shared by their tests (stores_test.cc) and their fault
// tables (stores_tables.cc).
#pragma once

#include <cstdint>
#include <string>

#include "lock/lock_policy.h"
#include "record/record_patch.h"
#include "support/records.h"
#include "support/scripted_system.h"

namespace stores_tables {

// The game directory of the scenes, its player file and that file's lock file.
inline const std::string kDir = "lord/";
inline const std::string kPlayer = "lord/player.dat";
inline const std::string kLockFile = "lord/player.daX";
inline const std::string kJournal = "lord/player.jnl";
inline constexpr std::int16_t kAccount = 1;

// A game directory of three records, one lock away from the store.
struct Scene {
  testing_support::ScriptedSystem system;
  std::string original = testing_support::player_file_bytes(3);
  LockPolicy locks;
  Scene() { system.add_bytes(kPlayer, original); }
};

// Every field of the record set to 0x5A.
RecordPatch whole_patch();
// The player file's bytes `file` with kAccount's record patched whole.
std::string patched(const std::string& file);

// What is left once a run is over that should not be: a handle open, the
// lock file (which stays only where its removal, `failed`, failed). Empty
// when nothing is.
std::string leftovers(const testing_support::ScriptedSystem& system,
                      testing_support::Call failed = testing_support::Call::open);

// The export's text file, in a directory that nothing else holds.
inline const std::string kTextDir = "no-such-scripted-dir/";
inline const std::string kText = kTextDir + "heroform.1";

// The export of the record set all to 0x5A, and a longer old text file, of
// mode 0600, so that a write in place has to cut the file.
struct TextScene {
  testing_support::ScriptedSystem system;
  PlayerRecord record;
  std::string fresh;
  std::string old;
  explicit TextScene(bool in_place);
  // The export: its error, or empty.
  std::string run();
};

}  // namespace stores_tables
