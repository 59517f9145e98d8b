// The text form of one record: "Key value" lines in the file named by
// "heroform.%d" with the node number, in the current directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "record/player_record.h"
#include "record/record_patch.h"

std::string hero_form_name(std::int16_t node);

// The 46 lines of the export, line ends stored as CR LF.
std::string format_hero_form(std::int16_t account, const player_record& record);

// The value of field `f` as the export writes it.
std::string export_value(const Field& f, const player_record& record);

// Writes the export of `record` to the node's text file. The lines go to a
// new file beside it, synced and renamed over it, so that a reader sees the
// old file or the whole new one and a failure leaves the old one as it was.
// The new file keeps an old one's permissions (and, for root, its owner and
// group), and the rename is synced too. Where no file can be made beside it
// (a directory this user may not write) but the old file may be written,
// it is written in place under its exclusive range lock. A name that is
// there as anything but a regular file (a directory, a FIFO, a symbolic
// link) is refused and left alone.
void write_hero_form(std::int16_t account, std::int16_t node, const player_record& record);
// The same for the text file `name` (-f), wherever it lies.
void write_hero_form(std::int16_t account, const std::string& name, const player_record& record);
// The 46 lines on standard output, byte for byte as in the file (-f -).
void write_hero_form_output(std::int16_t account, const player_record& record);

// Applies one piece of the text file, as DosTextReader hands it out, to
// `patch`: a key that the import reads back, one space, and its value.
void apply_line(std::string_view piece, record_patch& patch);

// Reads the node's text file under its lock and a shared range lock of the
// whole file into a patch for the record.
// When the file cannot be opened, prints the sysop notice on standard
// output; that, a read error and UTF-16 text throw Failure. A UTF-8
// byte-order mark at the start is passed over.
record_patch read_hero_form(platform::Disk& disk, std::int16_t node);
// The same for the text file `name` (-f). Under `strict`, every line that
// would not be applied exactly as written (see strict_fault) is reported,
// and any such line throws Faults.
record_patch read_hero_form(platform::Disk& disk, const std::string& name, bool strict);
// The same for standard input (-f -), which takes no lock.
record_patch read_hero_form_input(bool strict);
