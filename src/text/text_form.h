// The text form of one record: the export's "Key value" lines and the
// import's reading of them into a patch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record/player_record.h"
#include "record/record_patch.h"
#include "text/dos_text.h"

// The 46 lines of the export, line ends stored as CR LF; under `utf8` as
// UTF-8 from CP437.
std::string format_text_form(std::int16_t account, const PlayerRecord& record, bool utf8 = false);

// The import's reading of a text file: the text that `source` gives, read
// as DosTextReader reads it, each piece applied to a patch as a key that
// the import reads back, one space, and its value. `name` names the text in
// a Failure: a read error, or UTF-16 text (refused before anything else);
// a UTF-8 mark at the start is passed over. Under `strict`, each
// line that would not be applied exactly as written (see strict_fault) is
// a fault, and any fault throws Faults. Under `utf8`, or where the text
// begins with the UTF-8 mark, the text is UTF-8 read as CP437: a character
// without a CP437 byte is read as '?' with a warning, or under `strict`
// refused. A fault that quotes the line's text quotes it in UTF-8 where
// the messages are (`messages_utf8`), else as its CP437 bytes.
RecordPatch import_lines(DosTextReader::Source source, const std::string& name, bool strict,
                         bool utf8 = false, bool messages_utf8 = false);
