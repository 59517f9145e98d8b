#include "record/record_version.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001b3u;
constexpr std::size_t kLanes = 4;
constexpr std::size_t kWords = (kRecordSize + 7) / 8;

// The little-endian word of the record's bytes from `at` on, filled up
// with zero bytes past its end.
std::uint64_t word_at(const PlayerRecord& record, std::size_t at) {
  std::uint64_t word = 0;
  const std::size_t n = std::min<std::size_t>(8, kRecordSize - at);
  if (std::endian::native == std::endian::little && n == 8) {
    std::memcpy(&word, record.bytes.data() + at, 8);
    return word;
  }
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{record.bytes[at + i]} << (8 * i);
  return word;
}

// FNV-1a taken 8 bytes at a time in four lanes, word k in lane k % 4, so
// that the multiplications of four words do not wait for each other (an
// import checks every record's version); then FNV-1a of the lanes.
std::uint64_t lanes_checksum(const PlayerRecord& record) {
  std::uint64_t lanes[kLanes] = {kFnvBasis, kFnvBasis, kFnvBasis, kFnvBasis};
  for (std::size_t k = 0; k < kWords; ++k) {
    lanes[k % kLanes] = (lanes[k % kLanes] ^ word_at(record, 8 * k)) * kFnvPrime;
  }
  std::uint64_t hash = kFnvBasis;
  for (const std::uint64_t lane : lanes) hash = (hash ^ lane) * kFnvPrime;
  return hash;
}

}  // namespace

std::uint64_t record_checksum(const PlayerRecord& record) { return lanes_checksum(record); }

void append_record_version(std::string& out, const PlayerRecord& record) {
  constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = lanes_checksum(record);
  char text[kVersionLength];
  text[0] = 'v';
  for (std::size_t i = 1; i < kVersionLength; ++i) text[i] = kHex[(hash >> (4 * (16 - i))) & 0xF];
  out.append(text, kVersionLength);
}

std::optional<std::uint64_t> read_version(std::string_view text) {
  if (text.size() != kVersionLength || text[0] != 'v') return std::nullopt;
  std::uint64_t hash = 0;
  for (const char c : text.substr(1)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    hash = hash << 4 | static_cast<std::uint64_t>(digit);
  }
  return hash;
}
