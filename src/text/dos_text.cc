/*
 * Loads bytes from a source into one buffer and turns them into pieces of DOS text. next() takes
 * bytes from pos_ on and calls refill() when they run out. A 0x1A byte ends the text but not the
 * source, so text_after_end() can go on from the same pos_. The views given out point into the
 * reader's own arrays, so later reads overwrite them.
 */
#include "text/dos_text.h"

#include <algorithm>
#include <cstring>

std::string_view line_text(std::string_view chars) {
  // The length 4 is given because the set begins with a NUL, which would otherwise end the literal
  // at once.
  return chars.substr(0, chars.find_first_of(std::string_view("\0\n\r\x1a", 4)));
}

int DosTextReader::refill() {
  std::size_t got = 0;
  if (!source_ended_) {
    if (const int code = source_(buffer_, &got); code != 0) return code;
  }
  pos_ = 0;
  end_ = got;
  if (got == 0) at_end_ = source_ended_ = true;
  return 0;
}

int DosTextReader::peek(std::size_t n, std::string_view* bytes) {
  n = std::min(n, buffer_.size());
  while (end_ < n && !source_ended_) {
    std::size_t got = 0;
    // Each read lands behind the last, so short reads add up.
    if (const int code = source_(std::span(buffer_).subspan(end_), &got); code != 0) return code;
    if (got == 0) source_ended_ = true;
    end_ += got;
  }
  *bytes = std::string_view(buffer_.data(), std::min(n, end_));
  return 0;
}

int DosTextReader::text_after_end(bool* text) {
  *text = false;
  if (!ended_by_marker_) return 0;
  for (;;) {
    for (; pos_ < end_; ++pos_) {
      const char c = buffer_[pos_];
      if (c != '\0' && c != '\x1a' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        *text = true;
        return 0;
      }
    }
    if (source_ended_) return 0;
    std::size_t got = 0;
    if (const int code = source_(buffer_, &got); code != 0) return code;
    pos_ = 0;
    end_ = got;
    if (got == 0) source_ended_ = true;
  }
}

int DosTextReader::next(std::string_view* piece, bool* more) {
  std::size_t n = 0;
  while (n < kPieceLimit && !at_end_) {
    if (pos_ == end_) {
      if (const int code = refill(); code != 0) return code;
      continue;
    }
    const char c = buffer_[pos_++];
    if (c == '\r') {
      saw_cr_ = true;
      // A dropped CR takes no room in the 80.
      continue;
    }
    if (c == '\x1a') {
      at_end_ = ended_by_marker_ = true;
      break;
    }
    piece_[n++] = c;
    if (c == '\n') break;
  }
  *more = n > 0;
  ended_line_ = n > 0 && piece_[n - 1] == '\n';
  saw_lf_ = saw_lf_ || ended_line_;
  const void* nul = std::memchr(piece_.data(), '\0', n);
  cut_at_nul_ = nul != nullptr;
  *piece = std::string_view(
      piece_.data(),
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece_.data()) : n);
  return 0;
}
