#include "support/records.h"

#include <algorithm>
#include <cstddef>

namespace testing_support {

PlayerRecord patterned_record(std::uint16_t seed) {
  PlayerRecord record;
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    record.bytes[i] = static_cast<std::uint8_t>(seed * 31u + (seed >> 8) * 13u + i * 7u + 1u);
  }
  // A carried-through range holds the record's own number.
  store_le(&record.bytes[carried_ranges[0].first], 2, seed);
  return record;
}

namespace {

// Records 0 to `count` - 1 as `make` makes them, one after another.
std::string file_of(std::size_t count, PlayerRecord (*make)(std::uint16_t)) {
  std::string bytes;
  for (std::size_t n = 0; n < count; ++n)
    bytes += record_bytes(make(static_cast<std::uint16_t>(n)));
  return bytes;
}

}  // namespace

std::string player_file_bytes(std::size_t count) { return file_of(count, patterned_record); }

std::string record_bytes(const PlayerRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

PlayerRecord sound_record(std::uint16_t seed) {
  PlayerRecord r = patterned_record(seed);
  for (const Field& f : player_fields) {
    std::uint8_t* p = &r.bytes[f.pos];
    if (f.kind == FieldKind::text) {
      // Appended piece by piece: the MinGW build of g++ 12 warns falsely
      // (-Wrestrict) of a string added to a character array.
      std::string value(1, 'N');
      value += std::to_string(seed);
      value += f.key.substr(0, 2).data();
      r.bytes[f.pos] = 0;
      std::fill_n(p + 1, f.capacity, 0);
      const std::size_t n = std::min<std::size_t>(value.size(), f.capacity);
      std::copy_n(value.begin(), n, p + 1);
      p[0] = static_cast<std::uint8_t>(n);
    } else {
      store_le(p, f.width(), (seed + f.pos) % 100u);
    }
  }
  return r;
}

std::string sound_file(std::size_t count) { return file_of(count, sound_record); }

PlayerRecord record_at(const std::string& file, std::size_t account) {
  PlayerRecord r;
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(account * kRecordSize), kRecordSize,
              r.bytes.begin());
  return r;
}

}  // namespace testing_support
