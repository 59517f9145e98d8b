#include "record/player_list.h"

#include <algorithm>
#include <vector>

#include "lock/lordlock.h"
#include "platform/disk.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "record/player_file.h"

namespace {

// Records read at a time: a few large reads rather than one per record.
constexpr std::int64_t kBlockRecords = 1024;

}  // namespace

void read_all_players(const std::string& dir,
                      const std::function<void(std::int64_t, const player_record&)>& each) {
  const std::string path = player_path(dir);
  LockGuard lock(platform::system_disk(), path);
  platform::File file;
  check(path, file.open_existing(path, platform::File::Access::read));
  const auto record_size = static_cast<std::int64_t>(kRecordSize);
  const std::int64_t records = file.size() / record_size;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockRecords) * kRecordSize);
  player_record record;
  for (std::int64_t first = 0; first < records; first += kBlockRecords) {
    const auto count = static_cast<std::size_t>(std::min(kBlockRecords, records - first));
    check(file.name(), file.read_at({block.data(), count * kRecordSize}, first * record_size));
    for (std::size_t i = 0; i < count; ++i) {
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(i * kRecordSize), kRecordSize,
                  record.bytes.begin());
      each(first + static_cast<std::int64_t>(i), record);
    }
  }
  check(file.name(), file.close());
}
