// Text files as DOS keeps them: lines end in CR LF, and a 0x1A byte ends
// the file.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The characters of `chars` that one line of a text file carries as a
// value: those before its first NUL, LF, CR or 0x1A byte. A NUL ends a
// string in the record; the others would start a line or end the file.
std::string_view line_text(std::string_view chars);

// Reads a text file in pieces of at most kPieceLimit characters, up to and
// including a line feed, as a DOS program reads lines in text mode: every
// CR byte is dropped, and a 0x1A byte ends the file. A NUL byte ends its
// piece's text; the rest of that piece is read but not handed out.
class DosTextReader {
 public:
  static constexpr std::size_t kPieceLimit = 80;
  static constexpr std::size_t kBufferSize = 64 * 1024;

  // Where the bytes come from, as read_some of a file, of standard input
  // or of a MemorySource: 0 and at most the buffer's size in `got` (0 at
  // the end), or an error code.
  using Source = std::function<int(std::span<char> buffer, std::size_t* got)>;

  explicit DosTextReader(Source source) : source_(std::move(source)) {}

  // Sets `piece` to the next piece and returns 0, or returns 0 with `more`
  // false at the end of the file, or a read error.
  int next(std::string_view* piece, bool* more);
  // Whether the last piece ended its line (with the line feed, which a NUL
  // byte may have kept out of the piece's text).
  bool ended_line() const { return ended_line_; }
  // Whether a NUL byte cut the last piece's text short.
  bool cut_at_nul() const { return cut_at_nul_; }

  // Before the first next(): sets `bytes` to the file's first `n` bytes
  // (at most kBufferSize; fewer when the file is shorter) as they are, read
  // ahead (as much as the reads give, as next() would read) and still to be
  // handed out; or returns a read error.
  int peek(std::size_t n, std::string_view* bytes);
  // Whether the bytes read so far held a CR but no LF: lines ended in CR
  // alone, which are no lines here.
  bool lines_end_in_cr_alone() const { return saw_cr_ && !saw_lf_; }
  // Once next() found the end: whether it was a 0x1A byte with more than
  // padding after it (anything but NUL, 0x1A, space, tab, CR and LF),
  // reading on to the first such byte or the end of the file. 0, or a read
  // error.
  int text_after_end(bool* text);

 private:
  int refill();

  Source source_;
  std::array<char, kBufferSize> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;           // nothing more to hand out
  bool source_ended_ = false;     // the source gave its last byte
  bool ended_by_marker_ = false;  // at_end_ came by a 0x1A byte
  bool ended_line_ = false;
  bool cut_at_nul_ = false;
  bool saw_cr_ = false;
  bool saw_lf_ = false;
  std::array<char, kPieceLimit> piece_;
};

// Bytes in memory as a DosTextReader::Source (a text that a test, the demo
// or a benchmark holds), handed out as a file would hand them out.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int operator()(std::span<char> buffer, std::size_t* got) {
    *got = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), *got, buffer.begin());
    bytes_.remove_prefix(*got);
    return 0;
  }

 private:
  std::string_view bytes_;
};
