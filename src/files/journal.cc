#include "files/journal.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>

namespace {

constexpr std::string_view kMagic{"HFJRNL4\x1A", 8};
constexpr std::string_view kFormName{"HFJRNL", 6};  // of every form's magic
constexpr std::size_t kHeadBytes = kJournalHeadBytes;
// The head's fields: the magic, the count, the length, the device, the
// inode, the old length of an append, the three checksums and the head's own.
constexpr std::size_t kCountAt = 8, kLengthAt = 12, kDeviceAt = 20, kInodeAt = 28;
constexpr std::size_t kAppendedAt = 36, kOldSumAt = 44, kNewSumAt = 52, kRestSumAt = 60;
constexpr std::size_t kHeadSumAt = 68;
constexpr std::size_t kHeadFields = kHeadSumAt + 8;
// What the journal holds of each record after its old bytes: its account,
// the number of bytes that differ, and at most each byte's place and value.
constexpr std::size_t kLeastRest = 4 + 1;
constexpr std::size_t kMostRest = kLeastRest + 2 * kRecordSize;
constexpr std::int64_t kBlockBytes = 4096;
constexpr std::int64_t kSectorBytes = 512;

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325u;
constexpr std::uint64_t kFnvPrime = 0x100000001b3u;
constexpr std::size_t kLanes = 4;

// The little-endian word of the bytes from `at` on, filled up with zero
// bytes past the end.
std::uint64_t word_at(std::string_view bytes, std::size_t at) {
  std::uint64_t word = 0;
  const std::size_t n = std::min<std::size_t>(8, bytes.size() - at);
  if (std::endian::native == std::endian::little && n == 8) {
    std::memcpy(&word, bytes.data() + at, 8);
    return word;
  }
  for (std::size_t i = 0; i < n; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  }
  return word;
}

// FNV-1a taken 8 bytes at a time, in four lanes: word k goes into lane
// k % 4, each an FNV-1a of its own, so that the multiplications of four
// words do not wait for each other (the journal of every record is 8 MB);
// the checksum is the FNV-1a of the four lanes' results, as words.
std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t lanes[kLanes] = {kFnvBasis, kFnvBasis, kFnvBasis, kFnvBasis};
  std::size_t at = 0;
  for (; at + 8 * kLanes <= bytes.size(); at += 8 * kLanes) {
    std::uint64_t words[kLanes];
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(words, bytes.data() + at, sizeof words);
    } else {
      for (std::size_t l = 0; l < kLanes; ++l) words[l] = word_at(bytes, at + 8 * l);
    }
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] = (lanes[l] ^ words[l]) * kFnvPrime;
  }
  for (std::size_t l = 0; at < bytes.size(); at += 8, ++l) {
    lanes[l] = (lanes[l] ^ word_at(bytes, at)) * kFnvPrime;
  }
  std::uint64_t hash = kFnvBasis;
  for (const std::uint64_t lane : lanes) hash = (hash ^ lane) * kFnvPrime;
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

char* put(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  return at;
}

std::size_t blocks_for(std::size_t bytes) { return (bytes + kRecordSize - 1) / kRecordSize; }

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

void RecordChanges::add(std::int64_t account, const PlayerRecord& before,
                        const PlayerRecord& after) {
  if (blocks_.empty()) blocks_.emplace_back();
  accounts.push_back(account);
  blocks_.push_back(before);
  fresh.push_back(after);
}

void RecordChanges::make_room_for_old() {
  // Room for the most that the rest of the journal can take, so that its
  // making never moves the old bytes; the pages of the room it leaves
  // unused are never touched.
  blocks_.clear();
  blocks_.reserve(1 + size() + blocks_for(size() * kMostRest + 8));
  blocks_.resize(1 + size());
}

void RecordChanges::drop_unchanged() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    if (fresh[i].bytes == old(i).bytes) continue;
    accounts[kept] = accounts[i];
    old(kept) = old(i);
    fresh[kept] = fresh[i];
    ++kept;
  }
  accounts.resize(kept);
  fresh.resize(kept);
  blocks_.resize(1 + kept);
}

std::span<const char> RecordChanges::journal(std::uint64_t device, std::uint64_t inode) {
  // The rest is made first on its own, in one pass over the records (a
  // pass to size it would read them all once more), and then put after
  // the old bytes.
  std::string rest;
  rest.reserve(size() * (kLeastRest + 2 * 8));  // room for 8 differing bytes a record
  for (std::size_t i = 0; i < size(); ++i) {
    char head[kLeastRest];
    put(head, static_cast<std::uint64_t>(accounts[i]), 4);
    head[4] = 0;
    rest.append(head, kLeastRest);
    const std::size_t differing = rest.size() - 1;
    for_each_difference(old(i), fresh[i], [&](std::size_t place) {
      rest += static_cast<char>(place);
      rest += static_cast<char>(fresh[i].bytes[place]);
      ++rest[differing];
    });
  }
  const std::size_t length = (1 + size()) * kRecordSize + rest.size();
  blocks_.resize(1 + size() + blocks_for(rest.size()));
  blocks_[0] = PlayerRecord();
  char* const start = reinterpret_cast<char*>(blocks_.data());
  std::copy(rest.begin(), rest.end(), start + (1 + size()) * kRecordSize);
  std::copy(kMagic.begin(), kMagic.end(), start);
  put(start + kCountAt, size(), 4);
  put(start + kLengthAt, length, 8);
  put(start + kDeviceAt, device, 8);
  put(start + kInodeAt, inode, 8);
  put(start + kAppendedAt, static_cast<std::uint64_t>(appended_to + 1), 8);
  put(start + kOldSumAt, records_checksum(olds(0, size())), 8);
  put(start + kNewSumAt, records_checksum(fresh), 8);
  const std::size_t rest_at = (1 + size()) * kRecordSize;
  put(start + kRestSumAt, checksum({start + rest_at, length - rest_at}), 8);
  put(start + kHeadSumAt, checksum({start, kHeadSumAt}), 8);
  return {start, length};
}

std::uint64_t records_checksum(std::span<const PlayerRecord> records) {
  if (records.empty()) return checksum({});
  return checksum({reinterpret_cast<const char*>(records.data()), records.size() * kRecordSize});
}

bool holds_no_change(std::string_view start) {
  return std::all_of(
      start.begin(),
      start.begin() + static_cast<std::ptrdiff_t>(std::min(start.size(), kHeadBytes)),
      [](char c) { return c == 0; });
}

std::optional<JournalHead> parse_head(std::string_view head, std::string* why) {
  if (head.size() < kHeadBytes || !head.starts_with(kFormName)) {
    *why = "no journal of heroform's";
    return std::nullopt;
  }
  if (!head.starts_with(kMagic)) {
    *why = "a journal of an older form of heroform's";
    return std::nullopt;
  }
  if (get(head, kHeadSumAt, 8) != checksum(head.substr(0, kHeadSumAt)) ||
      !holds_no_change(head.substr(kHeadFields, kHeadBytes - kHeadFields))) {
    *why = "its head's checksum fails";
    return std::nullopt;
  }
  JournalHead h;
  h.count = get(head, kCountAt, 4);
  h.length = get(head, kLengthAt, 8);
  h.device = get(head, kDeviceAt, 8);
  h.inode = get(head, kInodeAt, 8);
  h.appended_to = static_cast<std::int64_t>(get(head, kAppendedAt, 8)) - 1;
  h.old_sum = get(head, kOldSumAt, 8);
  h.new_sum = get(head, kNewSumAt, 8);
  h.rest_sum = get(head, kRestSumAt, 8);
  return h;
}

std::uint64_t longest_journal(std::int64_t records) {
  return kHeadBytes +
         static_cast<std::uint64_t>(std::max<std::int64_t>(records, 0)) * (kRecordSize + kMostRest);
}

std::optional<RecordChanges> parse_journal(std::string_view bytes, std::string* why) {
  const std::optional<JournalHead> head = parse_head(bytes.substr(0, kHeadBytes), why);
  if (!head) return std::nullopt;
  const std::uint64_t count = head->count;
  if (bytes.size() != head->length) {
    *why = "of " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(head->length) + " its " + std::to_string(count) + " records take";
    return std::nullopt;
  }
  const std::size_t end = bytes.size();
  // Each record takes at least its old bytes, its account and the count of
  // bytes that differ: a count beyond that is no journal's, however its
  // checksum came out, and is not made room for.
  if (count > (end - kHeadBytes) / (kRecordSize + kLeastRest)) {
    *why = "its records are not of the journal's form";
    return std::nullopt;
  }
  const std::size_t rest_at = kHeadBytes + count * kRecordSize;
  if (head->old_sum != checksum(bytes.substr(kHeadBytes, rest_at - kHeadBytes)) ||
      head->rest_sum != checksum(bytes.substr(rest_at))) {
    *why = "its checksum fails";
    return std::nullopt;
  }
  RecordChanges changes;
  changes.appended_to = head->appended_to;
  if (changes.appended_to < -1 ||
      (changes.appended_to >= 0 && changes.appended_to % static_cast<std::int64_t>(kRecordSize))) {
    *why = "its records are not of the journal's form";
    return std::nullopt;
  }
  std::size_t at = kHeadBytes + count * kRecordSize;
  for (std::size_t i = 0; i < count && at <= end; ++i) {
    if (end - at < kLeastRest) {
      at = end + 1;  // fewer records than the count
      break;
    }
    PlayerRecord old;
    get_record(bytes, kHeadBytes + i * kRecordSize, old);
    PlayerRecord fresh = old;
    const auto account = static_cast<std::int64_t>(get(bytes, at, 4));
    const auto differing = static_cast<unsigned char>(bytes[at + 4]);
    at += kLeastRest;
    if (end - at < 2u * differing) {
      at = end + 1;
      break;
    }
    for (std::size_t k = 0; k < differing; ++k, at += 2) {
      const auto place = static_cast<unsigned char>(bytes[at]);
      if (place >= kRecordSize) {
        at = end + 1;
        break;
      }
      fresh.bytes[place] = static_cast<std::uint8_t>(bytes[at + 1]);
    }
    changes.add(account, old, fresh);
  }
  // An append's records follow the file's old end, one after another.
  for (std::size_t i = 0; changes.appended_to >= 0 && i < changes.size() && at == end; ++i) {
    if (changes.accounts[i] != whole_records(changes.appended_to) + static_cast<std::int64_t>(i)) {
      at = end + 1;
    }
  }
  if (at != end || (count > 0 && records_checksum(changes.fresh) != head->new_sum)) {
    *why = "its records are not of the journal's form";
    return std::nullopt;
  }
  return changes;
}

RecordState record_state(const PlayerRecord& now, const PlayerRecord& old,
                         const PlayerRecord& fresh, std::int64_t offset) {
  if (now.bytes == old.bytes) return RecordState::old;
  if (now.bytes == fresh.bytes) return RecordState::fresh;
  const auto size = static_cast<std::int64_t>(kRecordSize);
  for (std::int64_t from = 0; from < size;) {
    const std::int64_t to =
        std::min(size, ((offset + from) / kSectorBytes + 1) * kSectorBytes - offset);
    const auto piece = [&](const PlayerRecord& r) {
      return std::string_view(reinterpret_cast<const char*>(r.bytes.data()) + from,
                              static_cast<std::size_t>(to - from));
    };
    if (piece(now) != piece(old) && piece(now) != piece(fresh)) return RecordState::other;
    from = to;
  }
  return RecordState::torn;
}

bool needs_journal(std::span<const std::int64_t> accounts) {
  if (accounts.size() != 1) return accounts.size() > 1;
  const std::int64_t first = record_offset(accounts[0]);
  return first / kBlockBytes != (first + static_cast<std::int64_t>(kRecordSize) - 1) / kBlockBytes;
}
