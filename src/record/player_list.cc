#include "record/player_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "lock/lordlock.h"
#include "platform/disk.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "record/player_file.h"
#include "record/range_lock.h"

namespace {

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

// Records read at a time: a few large reads rather than one per record.
constexpr std::int64_t kBlockRecords = 1024;

// Output gathered before each write to standard output.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Writes a chunk of the list through the C library, as every other line on
// the console goes (in text mode on Windows), and checks that it got there.
void print(std::string_view chunk) {
  if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size() ||
      std::fflush(stdout) != 0) {
    throw system_failure("standard output", errno);
  }
}

}  // namespace

std::vector<player_record> read_listed_players(const std::string& dir) {
  const std::string path = player_path(dir);
  LockGuard lock(platform::system_disk(), path);
  platform::File file;
  check(path, file.open_existing(path, platform::File::Access::read));
  const std::int64_t count = std::min(file.size() / kRecordBytes, kLastAccount + 1);
  std::vector<player_record> records(static_cast<std::size_t>(count));
  // A range lock of length 0 would reach to any end: an empty read needs none.
  if (count > 0) {
    lock_range(file, 0, count * kRecordBytes, platform::File::Lock::shared, file.name());
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockRecords) * kRecordSize);
  for (std::int64_t first = 0; first < count; first += kBlockRecords) {
    const auto n = static_cast<std::size_t>(std::min(kBlockRecords, count - first));
    check(file.name(), file.read_at({block.data(), n * kRecordSize}, first * kRecordBytes));
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize), kRecordSize,
                  records[static_cast<std::size_t>(first) + i].bytes.begin());
    }
  }
  check(file.name(), file.close());
  return records;
}

void list_players(const std::string& dir, const ListFormat& format,
                  const std::function<bool(std::int64_t, const player_record&)>& selected) {
  const std::vector<player_record> records = read_listed_players(dir);
  std::string chunk;
  chunk.reserve(kChunkBytes + 4096);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto account = static_cast<std::int64_t>(i);
    if (!selected(account, records[i])) continue;
    append_list_line(chunk, account, records[i], format);
    if (chunk.size() >= kChunkBytes) {
      print(chunk);
      chunk.clear();
    }
  }
  print(chunk);
}
