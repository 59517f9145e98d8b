#include "files/journal.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kMagic{"HFJRNL1\x1A", 8};
constexpr std::size_t kEntryBytes = 4 + 2 * kRecordSize;
constexpr std::int64_t kBlockBytes = 4096;

// FNV-1a taken 8 bytes at a time (little-endian words, the last one
// filled up with zero bytes): the journal of every record is 15 MB.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    hash ^= word;
    hash *= 0x100000001b3u;
  }
  return hash;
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

void put_record(std::string& out, const PlayerRecord& record) {
  out.append(reinterpret_cast<const char*>(record.bytes.data()), kRecordSize);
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

std::string journal_bytes(std::span<const RecordChange> changes) {
  std::string out(kMagic);
  out.reserve(kMagic.size() + 4 + changes.size() * kEntryBytes + 8);
  put(out, changes.size(), 4);
  for (const RecordChange& change : changes) {
    put(out, static_cast<std::uint64_t>(change.account), 4);
    put_record(out, change.old);
    put_record(out, change.fresh);
  }
  put(out, fnv1a(out), 8);
  return out;
}

std::optional<std::vector<RecordChange>> parse_journal(std::string_view bytes, std::string* why) {
  const std::size_t head = kMagic.size() + 4;
  if (bytes.size() < head + 8 || !bytes.starts_with(kMagic)) {
    *why = "no journal of heroform's";
    return std::nullopt;
  }
  const std::uint64_t count = get(bytes, kMagic.size(), 4);
  if (bytes.size() != head + count * kEntryBytes + 8) {
    *why = "of " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(head + count * kEntryBytes + 8) + " its " + std::to_string(count) +
           " records take";
    return std::nullopt;
  }
  if (get(bytes, bytes.size() - 8, 8) != fnv1a(bytes.substr(0, bytes.size() - 8))) {
    *why = "its checksum fails";
    return std::nullopt;
  }
  std::vector<RecordChange> changes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = head + i * kEntryBytes;
    changes[i].account = static_cast<std::int64_t>(get(bytes, at, 4));
    get_record(bytes, at + 4, changes[i].old);
    get_record(bytes, at + 4 + kRecordSize, changes[i].fresh);
  }
  return changes;
}

bool is_unfinished_journal(std::string_view bytes) {
  const std::size_t head = kMagic.size() + 4;
  if (!kMagic.starts_with(bytes.substr(0, kMagic.size()))) return false;
  return bytes.size() < head ||
         bytes.size() < head + get(bytes, kMagic.size(), 4) * kEntryBytes + 8;
}

bool holds_the_change(const PlayerRecord& now, const RecordChange& change) {
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    if (now.bytes[i] != change.old.bytes[i] && now.bytes[i] != change.fresh.bytes[i]) return false;
  }
  return true;
}

bool needs_journal(std::span<const RecordChange> changes) {
  if (changes.size() != 1) return changes.size() > 1;
  const std::int64_t first = record_offset(changes[0].account);
  return first / kBlockBytes != (first + static_cast<std::int64_t>(kRecordSize) - 1) / kBlockBytes;
}
