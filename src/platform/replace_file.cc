#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/dos_names.h"
#include "platform/file.h"
#include "platform/holder_wait.h"
#include "platform/looks.h"
#include "platform/replace_steps.h"
#include "platform/signals.h"

namespace platform {
namespace {

// Removes a temporary file unless it has been renamed into place.
struct TemporaryFile {
  System& system;
  std::string name;
  bool placed = false;
  ~TemporaryFile() {
    if (!placed) system.remove_file(name);
  }
};

// How many names for the new file are tried, one after another, while
// another program takes each first.
constexpr unsigned kTemporaryNames = 100;

// Whether the creation of the temporary file `name` was refused because
// another program was quicker for the name: EEXIST, or EACCES, EPERM or
// EBUSY, which network file systems (sshfs, SMB) and Windows (a file being
// deleted) give the loser of such a race, while the name is there. A
// refusal with no such name is a refusal of the directory's.
bool lost_race(System& system, const std::string& name, int code) {
  if (code == EEXIST) return true;
  return (code == EACCES || code == EPERM || code == EBUSY) &&
         entry_kind(system, name) != EntryKind::none;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Puts back the old bytes of a write in place that stopped after `written`
// new ones: the old bytes those went over, and the old length. True when
// the file is the old one again.
bool put_back(const File& file, std::span<const std::uint8_t> old, std::int64_t old_size,
              std::size_t written) {
  if (file.write_at(old.first(std::min(written, old.size())), 0) != 0) return false;
  return static_cast<std::int64_t>(written) <= old_size || file.truncate(old_size) == 0;
}

// Writes the file over its old content: for a file that this user may
// write but not replace, in a directory it may not write. `refused` is why
// no temporary file could be made there, and what is reported when the old
// file cannot be opened either. Nothing is cut before the whole new content
// is written: the new bytes go over the old ones, and only then is the file
// cut to their length, so that the old bytes they went over can be put
// back should either step fail.
int write_in_place(System& system, const std::string& path, const Identity& looked,
                   std::string_view bytes, int refused,
                   const std::function<void(const File&)>& lock_in_place, Unfinished* unfinished) {
  // A file of several names is refused at once: written in place, each of
  // them would change (the player file itself, linked into the directory).
  if (looked.links != 1) return kLinked;
  File file(system);
  if (const int code = file.open_in_place(path, looked); code != 0) {
    return code == EACCES || code == EPERM ? refused : code;
  }
  lock_in_place(file);
  // The lock may have been waited for: the file is looked at again, as it
  // is now that no other run of this program can write it.
  if (const int code = file.check_in_place(looked); code != 0) return code;
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (const int code = file.reserve(0, size); code != 0) return code;
  const std::int64_t old_size = file.size();
  std::vector<std::uint8_t> old(static_cast<std::size_t>(std::min(old_size, size)));
  if (const int code = file.read_at(old, 0); code != 0) return code;
  *unfinished = Unfinished::rewritten_incomplete;
  std::size_t written = 0;
  int code = file.write_at(as_bytes(bytes), 0, &written);
  if (code == 0) code = file.truncate(size);
  if (code != 0) {
    if (put_back(file, old, old_size, written)) *unfinished = Unfinished::nothing_written;
    return code;
  }
  *unfinished = Unfinished::rewritten_unconfirmed;
  if ((code = file.sync()) != 0) return code;
  return file.close();
}

}  // namespace

namespace {

// The name of the file that DOS finds for `name` (as name_as_found), with
// what a replacement keeps of it: one look at the name where an entry has
// it. 0, or check_replaceable's refusal.
int find_replaceable(System& system, const std::string& name, std::string* path,
                     Permissions* existing, Identity* identity) {
  *path = system.matches_names_ignoring_case() ? entry_spelling(system, name) : name;
  if (const int code = check_replaceable(system, *path, existing, identity);
      code != 0 || existing->known || system.matches_names_ignoring_case()) {
    return code;
  }
  // No entry of that name: the one that equals it ignoring case, if any.
  std::string actual;
  if (find_dos_name(system, name, &actual) != 0 || actual == name) return 0;
  *path = actual;
  return check_replaceable(system, *path, existing, identity);
}

}  // namespace

namespace {

// The new file written by `write`, beside the one it replaces, synced and
// renamed over it within `deadline`; where no file can be made there,
// `in_place` (if any) writes it over the old one instead, given its path,
// what was looked at and why no file could be made.
int replace(System& system, const std::string& name, const std::function<int(const File&)>& write,
            const std::function<int(const std::string&, const Identity&, int)>& in_place,
            Unfinished* unfinished, std::string* replaced, const Deadline& deadline) {
  *unfinished = Unfinished::nothing_written;
  // Only a regular file is replaced: a directory, a FIFO or a symbolic link
  // of that name is somebody's on purpose, and stays as it is.
  std::string path;
  Permissions existing;
  Identity identity;
  const int looked = find_replaceable(system, name, &path, &existing, &identity);
  if (replaced != nullptr) *replaced = path;
  if (looked != 0) return looked;
  SignalHold signals;
  File file(system);
  TemporaryFile temporary{system, {}};
  int code = 0;
  for (unsigned attempt = 0;; ++attempt) {
    temporary.name = temporary_name(path, attempt);
    code = file.create_new(temporary.name);
    if (code == 0 || !lost_race(system, temporary.name, code)) break;
    if (attempt + 1 == kTemporaryNames) {
      code = kNoTemporaryName;
      break;
    }
  }
  if (code != 0) {
    temporary.placed = true;  // nothing was created
    if ((code == EACCES || code == EPERM) && existing.known && in_place) {
      return in_place(path, identity, code);
    }
    return code;
  }
  // The replacement is the same file to its users: same permissions, owner
  // and group (as far as this run may give them).
  if ((code = file.take_permissions(existing)) != 0) return code;
  if ((code = write(file)) != 0) return code;
  if ((code = file.sync()) != 0) return code;
  if ((code = file.close()) != 0) return code;
  const auto rename = [&] { return system.rename_file(temporary.name, path); };
  if ((code = wait_out_sharing(system, rename, deadline)) != 0) return code;
  temporary.placed = true;
  *unfinished = Unfinished::written_unconfirmed;
  return system.sync_directory_of(path);
}

}  // namespace

int replace_file(System& system, const std::string& name, std::string_view bytes,
                 const std::function<void(const File&)>& lock_in_place, Unfinished* unfinished,
                 std::string* replaced, const Deadline& deadline) {
  return replace(
      system, name, [bytes](const File& file) { return file.write_all(bytes); },
      [&](const std::string& path, const Identity& looked, int refused) {
        return write_in_place(system, path, looked, bytes, refused, lock_in_place, unfinished);
      },
      unfinished, replaced, deadline);
}

int replace_file_by_rename(System& system, const std::string& name,
                           const std::function<int(const File&)>& write, Unfinished* unfinished,
                           std::string* replaced, const Deadline& deadline) {
  return replace(system, name, write, nullptr, unfinished, replaced, deadline);
}

}  // namespace platform
