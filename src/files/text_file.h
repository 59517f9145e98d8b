// The text file's I/O: the node's text file, named "heroform.%d" with the
// node number in the current directory, or the one given by -f, read under
// its lock and replaced; standard input and output for -f -.
#pragma once

#include <cstdint>
#include <string>

#include "lock/lock_policy.h"
#include "platform/system.h"
#include "record/player_record.h"
#include "record/record_patch.h"
#include "util/failure.h"

// The node's text file when -f names none: "heroform.N" in the current
// directory, N the node number.
std::string text_file_name(std::int16_t node);

// Writes the export of `record` to the text file `name`, as
// platform::replace_file() replaces a file: a reader sees the old file or
// the whole new one, and a name that is there as anything but a regular
// file is refused and left alone. The file is the one the import reads: an
// existing one in another letter case keeps its spelling. Written in place
// (where no file can be made beside it), it is under its exclusive range
// lock. Under `utf8` the lines are UTF-8 from CP437. The file is written
// through `system`; a wait for another program that holds it keeps
// `deadline`.
void write_text_form(platform::System& system, std::int16_t account, const std::string& name,
                     const PlayerRecord& record, bool utf8 = false,
                     const platform::Deadline& deadline = platform::Deadline());
// The 46 lines on standard output, byte for byte as in the file (-f -).
void write_text_form_output(std::int16_t account, const PlayerRecord& record, bool utf8 = false);

// The text file could not be opened: besides the reason, the run tells the
// sysop on standard output, as the game's programs do.
class UnopenedTextFile : public Failure {
 public:
  UnopenedTextFile(const std::string& name, int code,
                   const platform::Deadline& deadline = platform::Deadline());
};

// Reads the text file `name` under its lock, taken as `locks` asks, and a
// shared range lock of the whole file into a patch for the record, by
// import_lines (under `strict`, `utf8` and `messages_utf8` as there). A file
// that cannot be opened throws UnopenedTextFile. The file is read through
// `system`.
RecordPatch read_text_form(platform::System& system, const std::string& name, bool strict,
                           bool utf8, LockPolicy& locks, bool messages_utf8 = false);
// The same for standard input (-f -), which takes no lock.
RecordPatch read_text_form_input(bool strict, bool utf8 = false, bool messages_utf8 = false);
