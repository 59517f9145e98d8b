#include "text/dos_text.h"

#include <cstring>

void append_dos_text(std::string& out, std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, lf - start));
    out.append("\r\n");
    start = lf + 1;
  }
}

int DosTextReader::refill() {
  std::size_t got = 0;
  if (const int code = file_.read_some(buffer_, &got); code != 0) return code;
  pos_ = 0;
  end_ = got;
  if (got == 0) at_end_ = true;
  return 0;
}

int DosTextReader::next(std::string_view* piece, bool* more) {
  std::size_t n = 0;
  while (n < kPieceLimit && !at_end_) {
    if (pos_ == end_) {
      if (const int code = refill(); code != 0) return code;
      continue;
    }
    const char c = buffer_[pos_++];
    if (c == '\r') continue;
    if (c == '\x1a') {
      at_end_ = true;
      break;
    }
    piece_[n++] = c;
    if (c == '\n') break;
  }
  *more = n > 0;
  const void* nul = std::memchr(piece_.data(), '\0', n);
  *piece = std::string_view(
      piece_.data(),
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece_.data()) : n);
  return 0;
}
