#include "files/journal.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace {

constexpr std::string_view kMagic{"HFJRNL2\x1A", 8};
constexpr std::size_t kHeadBytes = 8 + 4 + 8;
constexpr std::int64_t kBlockBytes = 4096;

// FNV-1a taken 8 bytes at a time (little-endian words, the last one
// filled up with zero bytes): the journal of every record is 15 MB.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
    if (std::endian::native == std::endian::little && n == 8) {
      std::memcpy(&word, bytes.data() + at, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
      }
    }
    hash ^= word;
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Calls `differs(i)` for each place i where the records' bytes differ, in
// order, comparing 8 bytes at a time: most of a change's record is the same.
template <typename Differs>
void for_each_difference(const PlayerRecord& a, const PlayerRecord& b, Differs differs) {
  std::size_t at = 0;
  for (; at + 8 <= kRecordSize; at += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.bytes.data() + at, 8);
    std::memcpy(&y, b.bytes.data() + at, 8);
    if (x == y) continue;
    for (std::size_t i = at; i < at + 8; ++i) {
      if (a.bytes[i] != b.bytes[i]) differs(i);
    }
  }
  for (; at < kRecordSize; ++at) {
    if (a.bytes[at] != b.bytes[at]) differs(at);
  }
}

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

void get_record(std::string_view in, std::size_t at, PlayerRecord& record) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), kRecordSize, record.bytes.begin());
}

}  // namespace

std::string journal_path(const std::string& player) {
  const std::size_t base = player.find_last_of("/\\") + 1;
  const std::size_t dot = player.rfind('.');
  std::string path = dot != std::string::npos && dot >= base ? player.substr(0, dot) : player;
  const bool lower = path.size() > base && std::islower(static_cast<unsigned char>(player.back()));
  return path + (lower ? ".jnl" : ".JNL");
}

std::string journal_bytes(const RecordChanges& changes) {
  // Sized exactly first, so that the journal of every record is made in one
  // allocation, reserved and filled in order rather than zero-filled first.
  std::size_t size = kHeadBytes + 8;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    size += 4 + kRecordSize + 1;
    for_each_difference(changes.old[i], changes.fresh[i], [&size](std::size_t) { size += 2; });
  }
  std::string out;
  out.reserve(size);
  out += kMagic;
  put(out, changes.size(), 4);
  put(out, size, 8);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const PlayerRecord& old = changes.old[i];
    const PlayerRecord& fresh = changes.fresh[i];
    put(out, static_cast<std::uint64_t>(changes.accounts[i]), 4);
    out.append(reinterpret_cast<const char*>(old.bytes.data()), kRecordSize);
    const std::size_t differing = out.size();
    out += '\0';
    for_each_difference(old, fresh, [&](std::size_t at) {
      out += static_cast<char>(at);
      out += static_cast<char>(fresh.bytes[at]);
      ++out[differing];
    });
  }
  put(out, fnv1a(out), 8);
  return out;
}

std::optional<RecordChanges> parse_journal(std::string_view bytes, std::string* why) {
  if (bytes.size() < kHeadBytes + 8 || !bytes.starts_with(kMagic)) {
    *why = "no journal of heroform's";
    return std::nullopt;
  }
  const std::uint64_t count = get(bytes, kMagic.size(), 4);
  const std::uint64_t length = get(bytes, kMagic.size() + 4, 8);
  if (bytes.size() != length) {
    *why = "of " + std::to_string(bytes.size()) + " bytes, not the " + std::to_string(length) +
           " its " + std::to_string(count) + " records take";
    return std::nullopt;
  }
  if (get(bytes, bytes.size() - 8, 8) != fnv1a(bytes.substr(0, bytes.size() - 8))) {
    *why = "its checksum fails";
    return std::nullopt;
  }
  const std::size_t end = bytes.size() - 8;
  // Each record takes at least its account, its old bytes and the count of
  // bytes that differ: a count beyond that is no journal's, however its
  // checksum came out, and is not made room for.
  if (count > (end - kHeadBytes) / (4 + kRecordSize + 1)) {
    *why = "its records are not of the journal's form";
    return std::nullopt;
  }
  RecordChanges changes;
  changes.accounts.reserve(count);
  changes.old.reserve(count);
  changes.fresh.reserve(count);
  std::size_t at = kHeadBytes;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (end - at < 4 + kRecordSize + 1) {
      at = end + 1;  // fewer records than the count
      break;
    }
    PlayerRecord record;
    get_record(bytes, at + 4, record);
    changes.add(static_cast<std::int64_t>(get(bytes, at, 4)), record, record);
    PlayerRecord& fresh = changes.fresh.back();
    const auto differing = static_cast<unsigned char>(bytes[at + 4 + kRecordSize]);
    at += 4 + kRecordSize + 1;
    if (end - at < 2u * differing) {
      at = end + 1;
      break;
    }
    for (std::size_t k = 0; k < differing; ++k, at += 2) {
      const auto offset = static_cast<unsigned char>(bytes[at]);
      if (offset >= kRecordSize) at = end + 1;
      if (at > end) break;
      fresh.bytes[offset] = static_cast<std::uint8_t>(bytes[at + 1]);
    }
    if (at > end) break;
  }
  if (at != end) {
    *why = "its records are not of the journal's form";
    return std::nullopt;
  }
  return changes;
}

bool is_unfinished_journal(std::string_view bytes) {
  if (!kMagic.starts_with(bytes.substr(0, kMagic.size()))) return false;
  return bytes.size() < kHeadBytes || bytes.size() < get(bytes, kMagic.size() + 4, 8);
}

bool holds_the_change(const PlayerRecord& now, const PlayerRecord& old, const PlayerRecord& fresh) {
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (now.bytes[i] != old.bytes[i] && now.bytes[i] != fresh.bytes[i]) return false;
  }
  return true;
}

bool needs_journal(std::span<const std::int64_t> accounts) {
  if (accounts.size() != 1) return accounts.size() > 1;
  const std::int64_t first = record_offset(accounts[0]);
  return first / kBlockBytes != (first + static_cast<std::int64_t>(kRecordSize) - 1) / kBlockBytes;
}
