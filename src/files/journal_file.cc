#include "files/journal_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "files/journal.h"
#include "lock/removal.h"
#include "platform/holder_wait.h"

namespace {

std::span<const std::uint8_t> as_bytes(std::span<const char> bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

JournalFile::~JournalFile() {
  if (handle_ != platform::kNoHandle) system_.close(handle_);
}

int JournalFile::create(std::span<const char> journal, const platform::Permissions& permissions,
                        bool wait, std::int64_t give_up_ms) {
  int code = system_.create_new(path_, &handle_);
  while (code == EEXIST && wait && system_.now_ms() < give_up_ms) {
    system_.wait_while_there(path_, platform::kHolderPollMs);
    code = system_.create_new(path_, &handle_);
  }
  if (code != 0) return code;
  made_ = true;
  code = system_.look_at(handle_, &id_);
  if (code == 0) code = system_.take_permissions(handle_, permissions);
  // The rest first, then the head: a power cut before the head is on the
  // disk leaves a journal that holds no change.
  if (code == 0 && journal.size() > kJournalHeadBytes) {
    code = system_.write_at(handle_, as_bytes(journal.subspan(kJournalHeadBytes)),
                            static_cast<std::int64_t>(kJournalHeadBytes), nullptr);
  }
  if (code == 0) code = system_.sync(handle_);
  if (code == 0) {
    code = system_.write_at(handle_, as_bytes(journal.first(kJournalHeadBytes)), 0, nullptr);
  }
  if (code == 0) code = system_.sync(handle_);
  if (code == 0) code = system_.sync_entry(handle_, path_);
  if (code != 0) abandon();
  return code;
}

int JournalFile::make_inert(bool* written) {
  static constexpr std::array<std::uint8_t, kJournalHeadBytes> kBroken{};
  if (const int code = system_.write_at(handle_, kBroken, 0, nullptr); code != 0) return code;
  if (written != nullptr) *written = true;
  return system_.sync(handle_);
}

int JournalFile::remove() {
  // Where deleted names are kept, the deletion goes through a handle opened
  // for it, which this one's sharing must not refuse.
  if (system_.keeps_deleted_names()) system_.close(std::exchange(handle_, platform::kNoHandle));
  int code = remove_if_same(system_, path_, id_, false, &handle_);
  if (code == ESTALE) code = ENOENT;
  if (handle_ != platform::kNoHandle) system_.close(std::exchange(handle_, platform::kNoHandle));
  if (code == 0) code = system_.sync_directory_of(path_);
  return code;
}

void JournalFile::abandon() {
  if (handle_ == platform::kNoHandle) return;
  system_.remove_file(path_, handle_);
  system_.close(std::exchange(handle_, platform::kNoHandle));
}

bool JournalFile::named() {
  platform::Identity now;
  return system_.look(path_, platform::Lookup::entry, &now) == 0 && now.regular() &&
         now.same_file(id_);
}
