#include "record/record_version.h"

#include <cstdint>

namespace {

std::uint64_t checksum(const PlayerRecord& record) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint8_t b : record.bytes) {
    hash ^= b;
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace

void append_record_version(std::string& out, const PlayerRecord& record) {
  constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = checksum(record);
  out += 'v';
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
}

bool has_version(const PlayerRecord& record, std::string_view version) {
  std::string own;
  append_record_version(own, record);
  return own == version;
}
