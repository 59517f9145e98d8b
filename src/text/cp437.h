// Names and texts of the record are bytes of code page 437, the DOS
// character set the game writes them in; under --utf8 (and in JSON) they
// are shown and read as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/dos_text.h"

// The UTF-8 form of CP437 text: bytes below 0x80 as they are; each byte
// 0x80-0xFF as its CP437 character (0xFF the no-break space U+00A0, etc.).
std::string cp437_to_utf8(std::string_view bytes);
// Appends cp437_to_utf8(bytes) to `out`.
void append_cp437_as_utf8(std::string& out, std::string_view bytes);

// CP437 bytes of UTF-8 text: bytes below 0x80 as they are; each character
// that has a CP437 byte 0x80-0xFF as that byte; every other character, and
// each byte of a malformed sequence, as '?', counted in *unmapped (added to
// it, if not null).
std::string utf8_to_cp437(std::string_view text, std::size_t* unmapped);

// A reader of UTF-8 text that hands out its CP437 bytes chunk by chunk (a
// multi-byte sequence may be split between two reads of the underlying
// source), for the import under --utf8; `unmapped` (if not null) counts
// the '?' it made. A byte-order mark at the start (UTF-8's, or UTF-16's in
// either order) is handed on as it is, so that the import passes over or
// refuses it as it does without --utf8. Read errors are handed on too.
DosTextReader::Source cp437_from_utf8(DosTextReader::Source utf8, std::size_t* unmapped);

// The UTF-8 mark (U+FEFF as UTF-8), with which Windows programs begin a
// UTF-8 file. A text file, an --apply file or an --import file that
// begins with it is UTF-8, with or without --utf8; one without it is as
// the options say.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr bool begins_with_utf8_mark(std::string_view bytes) {
  return bytes.starts_with(kUtf8Mark);
}

// `source` with its first bytes read ahead, so that *marked tells whether
// they are the UTF-8 mark; every byte is still handed out, the mark too.
// 0, or the read's error.
int read_mark(DosTextReader::Source& source, bool* marked);

// The capital of a CP437 byte: of the ASCII letters, and of each letter of
// the code page whose two cases both are in it (the Greek pairs Σσ and Φφ
// among them); every other byte is its own.
unsigned char cp437_capital(unsigned char byte);

// Tells of the `unmapped` characters of the UTF-8 text `name` that have no
// CP437 byte: a warning that they were read as '?', or under `strict` a
// Failure (nothing is changed); nothing when there are none.
void tell_unmapped(std::string_view name, std::size_t unmapped, bool strict);
