#include "lock/range_lock.h"

#include <cerrno>
#include <cstdint>

#include "platform/holder_wait.h"
#include "record/player_record.h"
#include "util/failure.h"

namespace {

constexpr auto kRecordBytes = static_cast<std::int64_t>(kRecordSize);

// What still holds the range when the wait gives up ("locked by ..."):
// in a range of several whole records, the first record held; and the
// process that holds it, where the system can tell.
std::string held_by(const platform::File& file, std::int64_t offset, std::int64_t length,
                    platform::File::Lock kind) {
  platform::RangeHolder holder;
  if (file.range_lock_holder(offset, length, kind, &holder) != 0)
    return "locked by another program";
  const std::string who =
      "locked by another program" +
      (holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")" : std::string());
  const bool records =
      length > kRecordBytes && offset % kRecordBytes == 0 && length % kRecordBytes == 0;
  if (!records) return who;
  return "record of account " + std::to_string(holder.offset / kRecordBytes) + " " + who;
}

}  // namespace

// The wait is on the System the file was opened through: its clock, and its
// pause that an ending signal cuts short.
void lock_range(const platform::File& file, std::int64_t offset, std::int64_t length,
                platform::File::Lock kind, const std::string& what,
                const platform::Deadline& deadline) {
  int code = 0;
  switch (platform::wait_while_held(
      file.system(), EBUSY, [&] { return file.try_range_lock(offset, length, kind); }, &code,
      deadline)) {
    case platform::WaitEnd::answered:
      break;
    case platform::WaitEnd::out_of_patience:
      throw held_too_long(file, offset, length, kind, what, deadline);
    case platform::WaitEnd::interrupted:
      throw Failure(what, "interrupted");
  }
  note_range_lock(code, what);
}

Failure held_too_long(const platform::File& file, std::int64_t offset, std::int64_t length,
                      platform::File::Lock kind, const std::string& what,
                      const platform::Deadline& deadline) {
  return Failure(what, held_by(file, offset, length, kind) + "; " + deadline.gave_up(), kExitHeld);
}

void note_range_lock(int code, const std::string& what) {
  if (code != 0) {
    warn("cannot lock " + what + ": " + platform::error_text(code) + "; going on without it");
  }
}
