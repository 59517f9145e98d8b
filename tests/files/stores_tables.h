// The player file's and the text file's stores against the scripted
// system: each call of a run failing in turn, and tables of writes that stop
// part way, with every byte of every file checked afterwards, the error
// line, the handles and the lock file. Each table's function runs its rows
// and returns every failure as a line that names the row and the call
// failed. Free of GoogleTest, so that the Windows build runs the same rows
// (stores_check.exe) as the tests on Linux do.
#pragma once

#include <cstdint>
#include <string>

#include "lock/lock_policy.h"
#include "record/record_patch.h"
#include "support/records.h"
#include "support/scripted_system.h"
#include "support/table_result.h"

namespace stores_tables {

using testing_support::TableResult;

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

// One record's update with each of its calls failing in turn, under the
// POSIX and the Windows lock style.
TableResult update_faults();

// One record's update whose write stops part way, its undo failing too or not.
TableResult update_part_way();

// One record's read with each of its calls failing in turn, under the
// POSIX and the Windows lock style.
TableResult read_faults();

// --set of all 2,500 records of a file of three write blocks, with a write
// stopping part way, or the sync or the close failing.
TableResult set_faults();

// The import's read of the text file, with each of its calls failing in
// turn, under the POSIX and the Windows lock style.
TableResult import_faults();

// --list's read of every record in blocks, with each block's read failing.
TableResult list_faults();

// The export by a rename over the old text file, with each call failing in turn.
TableResult export_by_rename_faults();

// The export written in place, with each call failing in turn.
TableResult export_in_place_faults();

// The export in place whose write or cut fails, and its putting back too.
TableResult export_put_back();

}  // namespace stores_tables
