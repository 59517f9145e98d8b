#include "text/dos_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

std::string_view line_text(std::string_view chars) {
  return chars.substr(0, chars.find_first_of(std::string_view("\0\n\r\x1a", 4)));
}

namespace {

// CR, LF, 0x1A, NUL and the other bytes below 0x1b.
constexpr bool is_control(char c) { return static_cast<unsigned char>(c) < 0x1b; }

// How many bytes at `p`, of at most `n`, come before the first control
// character, looking at eight bytes a step.
std::size_t plain_run(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t chars;
    std::memcpy(&chars, p + i, 8);
    // Nonzero exactly when some byte is below 0x1b.
    if ((chars - 0x1b1b1b1b1b1b1b1bu) & ~chars & 0x8080808080808080u) break;
  }
  while (i < n && !is_control(p[i])) ++i;
  return i;
}

}  // namespace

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
  // Most pieces are a line that ends in LF or CR LF, with no other control
  // character, whole in the buffer: handed out from there, the CR (if any)
  // overwritten by the LF. Every other piece takes the way below.
  if (!at_end_) {
    char* from = buffer_.data() + pos_;
    const std::size_t look = std::min(end_ - pos_, kPieceLimit + 1);
    const std::size_t n = plain_run(from, look);  // the piece: n characters and the LF
    if (n < kPieceLimit && n < look) {
      std::size_t used = 0;
      if (from[n] == '\n') used = n + 1;
      if (from[n] == '\r' && n + 1 < look && from[n + 1] == '\n') used = n + 2;
      if (used > 0) {
        from[n] = '\n';
        pos_ += used;
        *piece = std::string_view(from, n + 1);
        *more = true;
        ended_line_ = true;
        cut_at_nul_ = false;
        saw_lf_ = true;
        return 0;
      }
    }
  }
  std::size_t n = 0;
  while (n < kPieceLimit && !at_end_) {
    if (pos_ == end_) {
      if (const int code = refill(); code != 0) return code;
      continue;
    }
    const char c = buffer_[pos_++];
    if (c == '\r') {
      saw_cr_ = true;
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
