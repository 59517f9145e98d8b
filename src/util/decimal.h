// The digits of a decimal number, as the command line, the edits of --set,
// the account names and the strict import read them; each caller adds its
// own rules for what may stand around them and how large they may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct SignedDigits {
  std::int64_t value = 0;       // negative after a '-'
  std::size_t digits = 0;       // how many digits were read; none: no number
  std::size_t significant = 0;  // the digits after the leading zeros
  std::size_t end = 0;          // where the sign and the digits end in the text
};

// An optional sign and the digits after it at the start of `text`. The
// value stops growing once its magnitude is beyond `cap` (a number that
// large is only known to be too large), so it never overflows.
constexpr SignedDigits read_signed_digits(std::string_view text,
                                          std::int64_t cap = 99'999'999'999'999'999) {
  SignedDigits read;
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
  const std::size_t first = i;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (magnitude <= cap) magnitude = magnitude * 10 + (text[i] - '0');
  }
  read.value = negative ? -magnitude : magnitude;
  read.digits = i - first;
  std::size_t zeros = first;
  while (zeros < i && text[zeros] == '0') ++zeros;
  read.significant = i - zeros;
  read.end = i;
  return read;
}
