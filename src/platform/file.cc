/*
 * Ties one System handle to the name, size and write mode it was opened with. The opening calls
 * reach the System first and fill the fields once it has succeeded; none of them closes a handle
 * held before, so a File must be closed before it is opened again. Closing puts kNoHandle in the
 * handle's place, which keeps the destructor from closing it a second time.
 */
#include "platform/file.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/holder_wait.h"
#include "platform/looks.h"

namespace platform {

// Goes through one buffer of at most 1 MiB: 2.5 MiB moves as 1, 1 and 0.5 MiB. Reads use explicit
// offsets while writes carry on from the position of `to`, so a failure part way leaves the
// earlier blocks written. `length` must not be negative, as it sizes the buffer; zero copies
// nothing.
int System::copy_range(Handle from, std::int64_t offset, std::int64_t length, Handle to) {
  constexpr std::int64_t kBlock = 1 << 20;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(length, kBlock)));
  for (std::int64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(std::min(length - done, kBlock));
    if (const int code = read_at(from, std::span(block).first(n), offset + done); code != 0) {
      return code;
    }
    if (const int code = write_all(to, {reinterpret_cast<const char*>(block.data()), n});
        code != 0) {
      return code;
    }
    done += static_cast<std::int64_t>(n);
  }
  return 0;
}

File::~File() {
  if (handle_ != kNoHandle) system_.close(handle_);
}

int File::open_existing(const std::string& path, Access access, const std::string& spelling,
                        const Deadline& deadline) {
  if (system_.matches_names_ignoring_case()) {
    // The file opened is named as its directory spells it, where one look
    // tells that.
    const int code = open_exactly(path, access, deadline);
    // If the spelling cannot be had, name_ stays the path that open_exactly set, and the open
    // still succeeds.
    if (std::string spelt; code == 0 && system_.spell_entry(path, &spelt) == 0) name_ = spelt;
    return code;
  }
  if (!spelling.empty()) {
    const int opened = open_exactly(spelling, access, deadline);
    // Only a missing entry falls through to `path`; success or another error is final.
    if (opened != ENOENT) return opened;
  }
  const int code = open_exactly(path, access, deadline);
  if (code != ENOENT) return code;
  // A directory that cannot be read is reported as such, not as a missing file.
  std::string actual;
  if (const int r = find_dos_name(system_, path, &actual); r != 0) return r == ENOENT ? code : r;
  // The directory lists the very name that just failed to open, so the first ENOENT stands.
  if (actual == path) return code;
  return open_exactly(actual, access, deadline);
}

// A file that another program holds without sharing this access is waited
// for a while (see holder_wait.h).
int File::open_exactly(const std::string& path, Access access, const Deadline& deadline) {
  Handle handle = kNoHandle;
  std::int64_t size = 0;
  const auto open = [&] {
    return system_.open_regular(path, access == Access::read_write, &handle, &size);
  };
  // The attempt may run several times, so it fills locals, and the members change only on success.
  if (const int code = wait_out_sharing(system_, open, deadline); code != 0) return code;
  handle_ = handle;
  size_ = size;
  writable_ = access == Access::read_write;
  name_ = path;
  return 0;
}

int File::create_new(const std::string& path) {
  Handle handle = kNoHandle;
  if (const int code = system_.create_new(path, &handle); code != 0) return code;
  handle_ = handle;
  size_ = 0;
  writable_ = true;
  name_ = path;
  return 0;
}

int File::open_in_place(const std::string& path, const Identity& looked) {
  Handle handle = kNoHandle;
  if (const int code = system_.open(path, OpenMode::in_place, &handle); code != 0) {
    // A symbolic link put in the file's place since it was looked at.
    return code == ELOOP ? kNotRegular : code;
  }
  handle_ = handle;
  writable_ = true;
  name_ = path;
  if (const int code = check_in_place(looked); code != 0) {
    system_.close(std::exchange(handle_, kNoHandle));
    return code;
  }
  return 0;
}

int File::check_in_place(const Identity& looked) {
  return platform::check_in_place(system_, handle_, looked, &size_);
}

int File::close() { return system_.close(std::exchange(handle_, kNoHandle)); }

int File::refresh_size() {
  Identity now;
  const int code = look_at(&now);
  if (code == 0) size_ = now.size;
  return code;
}

}  // namespace platform
