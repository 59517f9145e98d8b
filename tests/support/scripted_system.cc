/*
 * Plays a file system, its locks and its clock in memory, so that tests can script faults and the
 * acts of other processes between two calls. A name in `files` leads to an identity, and the
 * identity's inode leads to the bytes, mode, locks and handles, so a renamed file keeps them all
 * and two names may share them. A primitive such as open first goes through counted(), which logs
 * it and fires the faults due, then meets the scripted refusals, and only then changes the maps.
 * Writes and syncs are also kept in order in disk_events. The calls that act for other processes
 * skip the log and the faults.
 */
#include "support/scripted_system.h"

#include <algorithm>
#include <cerrno>

#include "platform/path.h"
#include "util/ascii.h"

namespace testing_support {

using platform::Handle;
using platform::Identity;

namespace {

// `path` without the steps that lead nowhere: "." and a directory's name
// followed by "..".
std::string without_detours(const std::string& path) {
  // "game/./sub/../player.dat" becomes "game/player.dat": "." is dropped, and ".." takes back
  // "sub".
  std::vector<std::string> steps;
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    const std::string step = path.substr(from, to - from);
    // A ".." with no name before it to take back stays, so "../../a" comes out unchanged.
    if (step == ".." && !steps.empty() && steps.back() != "..") {
      steps.pop_back();
    } else if (step != ".") {
      steps.push_back(step);
    }
    from = to + 1;
  }
  std::string joined;
  for (const std::string& step : steps) joined += (joined.empty() ? "" : "/") + step;
  return joined;
}

}  // namespace

// In the order of Call: each primitive's name.
const char* call_name(Call call) {
  static constexpr const char* kNames[] = {"look_fresh",
                                           "look_kept",
                                           "look_entry",
                                           "look_through",
                                           "look_kind",
                                           "list_directory",
                                           "create_exclusive",
                                           "open",
                                           "look_at",
                                           "try_range_lock",
                                           "try_flock",
                                           "open_regular",
                                           "read_at",
                                           "write_at",
                                           "read_some",
                                           "reserve",
                                           "truncate",
                                           "sync",
                                           "close",
                                           "create_new",
                                           "take_permissions",
                                           "write_all",
                                           "rename_file",
                                           "sync_directory_of",
                                           "remove_file",
                                           "release_range_lock"};
  // A call added to Call needs its name at the same place in the list, or the names after it
  // shift.
  return kNames[static_cast<int>(call)];
}

// Each call takes a new inode, so adding a name that exists puts another file in its place, while
// handles open on the old one keep its inode and bytes. The file has a size but no bytes until
// something gives it some.
std::uint64_t ScriptedSystem::add(const std::string& name, std::int64_t size) {
  Identity id;
  id.device = 1;
  id.inode = next_inode_;
  id.size = size;
  id.mtime_ns = clock;
  id.kind = platform::EntryKind::ordinary;
  files[name] = id;
  return next_inode_++;
}

std::uint64_t ScriptedSystem::add_bytes(const std::string& name, std::string bytes) {
  const std::uint64_t inode = add(name, static_cast<std::int64_t>(bytes.size()));
  contents_[inode] = std::move(bytes);
  return inode;
}

// The name must exist, as at() throws otherwise. A file made by add() alone shows as empty here,
// whatever size it was given.
const std::string& ScriptedSystem::bytes(const std::string& name) const {
  static const std::string none;
  const auto it = contents_.find(files.at(name).inode);
  return it == contents_.end() ? none : it->second;
}

// A file whose mode was never set counts as 0644.
std::uint32_t ScriptedSystem::mode(const std::string& name) const {
  const auto it = modes_.find(files.at(name).inode);
  return it == modes_.end() ? 0644 : it->second;
}

void ScriptedSystem::set_mode(const std::string& name, std::uint32_t mode) {
  modes_[files.at(name).inode] = mode;
}

// The lock is put in place without a look at those already held, so a test can set up a state that
// try_range_lock() would refuse. It lasts until the handle is dropped, for instance by end().
Handle ScriptedSystem::lock_range_as(int process, const std::string& name, std::uint64_t start,
                                     std::uint64_t length, platform::RangeLock lock_kind) {
  const Handle handle = open_as(process, name);
  locks_.push_back(
      {handle, files.at(name).inode, start, length, lock_kind == platform::RangeLock::shared});
  return handle;
}

// Takes the exact name and passes over read_only, open_errors and names being deleted, which bind
// only the program under test.
Handle ScriptedSystem::open_as(int process, const std::string& name) {
  const Identity& id = files.at(name);
  return new_handle(process, id.inode, name, id);
}

Handle ScriptedSystem::hold(const std::string& name, int process) {
  const Handle handle = open_as(process, name);
  locks_.push_back({handle, files.at(name).inode, 0, platform::kToAnyEnd});
  return handle;
}

// Takes the lock over even when another handle holds it.
void ScriptedSystem::flock_as(Handle handle) { flocks_[flock_key(handle)] = handle; }

// Inode 0 marks a handle as a directory's; look_at() and flock_key() go by that.
Handle ScriptedSystem::open_directory_as(int process, const std::string& dir) {
  return new_handle(process, 0, dir, {});
}

void ScriptedSystem::remove_as_another(const std::string& name) {
  const std::uint64_t inode = files.at(name).inode;
  // Open handles learn of the deletion, so look_at() on them reports it even if the name is later
  // given to a new file.
  for (auto& [handle, open] : handles_) {
    if (open.inode == inode) open.deleted = true;
  }
  if (!deleted_names_linger) {
    files.erase(name);
    return;
  }
  // The name stays, refused every open, until the file's last handle closes.
  pending_.insert(inode);
  // With no handle open there is no later close to wait for, so the name goes now.
  let_go_if_closed(inode);
}

void ScriptedSystem::end(int process) {
  // The handles are gathered first because drop() erases from the map being walked.
  std::vector<Handle> theirs;
  for (const auto& [handle, open] : handles_) {
    if (open.process == process) theirs.push_back(handle);
  }
  for (const Handle handle : theirs) drop(handle);
}

int ScriptedSystem::calls(Call call) const {
  const auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

// A fired fault is kept with its count: if the third open failed, this is true until a fourth open
// is made.
bool ScriptedSystem::failed_last(Call call) const {
  return std::find(fired_.begin(), fired_.end(), std::pair{call, calls(call)}) != fired_.end();
}

int ScriptedSystem::open_handles(int process) const {
  return static_cast<int>(std::count_if(handles_.begin(), handles_.end(), [&](const auto& h) {
    return h.second.process == process;
  }));
}

// One lock on any part of the file is enough.
bool ScriptedSystem::record_locked(Handle handle) const {
  return std::any_of(locks_.begin(), locks_.end(),
                     [&](const Lock& lock) { return lock.owner == handle; });
}

// Returns the error that a fault sets for this call, or 0. Counting starts at 1: a fault on the
// second sync lets the first one through. Callers normally return a nonzero code before they
// change anything; write_at() and close() still do part of their work.
int ScriptedSystem::counted(Call call) {
  log.push_back(call);
  const int nth = ++counts_[call];
  for (Fault& fault : faults_) {
    if (fault.call != call || fault.nth != nth) continue;
    // The hook is emptied before it runs, so it runs once even if it makes calls itself. A fault
    // without an error only runs its hook, and the search goes on.
    if (fault.before) std::exchange(fault.before, nullptr)();
    if (fault.error != 0) {
      fired_.emplace_back(call, nth);
      // How many bytes a failing write_at() still leaves in the file.
      kept_ = fault.kept;
      return fault.error;
    }
  }
  return 0;
}

// The end is not included: with 500 set, the file is away at 499 and back at 500.
bool ScriptedSystem::shared_away(const std::string& name) const {
  const auto it = unshared_until.find(name);
  return it != unshared_until.end() && clock < it->second;
}

// An exact match wins over one that differs in case. The pointer is to the key in `files`, so it
// must not be used once that entry is erased.
const std::string* ScriptedSystem::find(const std::string& path, bool fold) const {
  if (const auto it = files.find(path); it != files.end()) return &it->first;
  if (!fold) return nullptr;
  for (const auto& [name, id] : files) {
    if (ascii::equal_ignoring_case(name, path)) return &name;
  }
  return nullptr;
}

// The handle keeps its own copy of the identity, which still answers look_at() when the file has
// no name left.
Handle ScriptedSystem::new_handle(int process, std::uint64_t inode, std::string name,
                                  const Identity& id) {
  const Handle handle = next_handle_++;
  handles_[handle] = Open{process, inode, std::move(name), id};
  return handle;
}

// Whether another handle's lock overlaps the range; two shared locks never conflict. Ranges
// exclude their end: a lock of 50 bytes from 100 meets a request at 149 but not one at 150.
// Ownership goes by handle, so two handles of one process can refuse each other.
bool ScriptedSystem::lock_meets(Handle handle, std::uint64_t inode, std::uint64_t start,
                                std::uint64_t length, bool shared) const {
  const auto end_of = [](std::uint64_t from, std::uint64_t n) {
    // A range to any end gets the largest end there is; adding its length to the start would not
    // give a usable one.
    return n == platform::kToAnyEnd ? UINT64_MAX : from + n;
  };
  return std::any_of(locks_.begin(), locks_.end(), [&](const Lock& lock) {
    return lock.owner != handle && lock.inode == inode && !(shared && lock.shared) &&
           lock.start < end_of(start, length) && start < end_of(lock.start, lock.length);
  });
}

// Files go by inode, so two names of one file share a lock. Directories all have inode 0 and go by
// the path they were opened with, so two spellings of one directory count as two.
std::string ScriptedSystem::flock_key(Handle handle) const {
  const Open& open = handles_.at(handle);
  return open.inode != 0 ? "inode " + std::to_string(open.inode) : "directory " + open.name;
}

// A name on a file being deleted is there, refused every open.
int ScriptedSystem::identify_name(const std::string& path, Identity* id) {
  const std::string* name = find(path, names_fold);
  if (name == nullptr) return ENOENT;
  const Identity& file = files.at(*name);
  // The look succeeds with an otherwise blank identity, so the caller has to check `deleted` and
  // not just the code.
  if (pending_.count(file.inode) != 0) {
    *id = Identity{};
    id->deleted = true;
    return 0;
  }
  *id = file;
  // Counted at each look, since renames and removals do not update the stored identity.
  id->links = links_of(file.inode);
  return 0;
}

int ScriptedSystem::look(const std::string& path, platform::Lookup how, Identity* found) {
  *found = Identity{};
  found->name = path;
  // Each way of looking has its own count, so a fault can strike one and spare the others.
  switch (how) {
    case platform::Lookup::fresh:
      if (const int code = counted(Call::look_fresh); code != 0) return code;
      return identify_name(path, found);
    case platform::Lookup::kept:
      if (const int code = counted(Call::look_kept); code != 0) return code;
      return identify_name(path, found);
    case platform::Lookup::entry:
      if (const int code = counted(Call::look_entry); code != 0) return code;
      return look_at_entry(path, found);
    case platform::Lookup::through:
      if (const int code = counted(Call::look_through); code != 0) return code;
      return look_through(path, found);
    case platform::Lookup::kind:
      // Only the log and a fault's hook matter here: the error is dropped, because this look
      // reports a missing name as a kind and not as a code.
      counted(Call::look_kind);
      found->kind = kind_of(path);
      return 0;
  }
  return EINVAL;
}

// The path is taken without its detours, as the system resolves it; a
// symbolic link leads to its name, looked up as any other.
int ScriptedSystem::look_through(const std::string& path, Identity* found) {
  const std::string plain = without_detours(path);
  const auto exact = symbolic_links.find(plain);
  // A link of exactly this name goes before one that differs in case, and links go before files.
  const std::string* link = exact != symbolic_links.end() ? &exact->first : nullptr;
  for (const auto& [name, target] : symbolic_links) {
    if (link == nullptr && names_fold && ascii::equal_ignoring_case(name, plain)) link = &name;
  }
  const std::string* name = link != nullptr ? link : find(plain, names_fold);
  if (name == nullptr) {
    // A name in not_files is a directory to this look, and only in its exact spelling.
    if (not_files.count(plain) == 0) return ENOENT;
    found->device = 1;  // a directory, none of the files
    found->links = 1;
    found->kind = platform::EntryKind::directory;
    return 0;
  }
  // The last component is given as the directory spells it, the part before it as the caller wrote
  // it: asked for "game/player.dat" where "game/PLAYER.DAT" is stored, the look names the latter.
  if (names_fold) {
    found->name =
        std::string(platform::directory_part(path)) + std::string(platform::last_component(*name));
  }
  if (link != nullptr) {
    found->symbolic_link = true;
    // One link is followed: the target is sought among the files only, so a link to another link
    // leads nowhere. That still returns 0, with `symbolic_link` set for the caller to see.
    name = find(without_detours(symbolic_links.at(*link)), names_fold);
    if (name == nullptr) return 0;  // it leads nowhere
  }
  // Copying the stored identity overwrites the name worked out above, so it is put aside and set
  // again.
  const std::string spelt = found->name;
  *found = files.at(*name);
  found->name = spelt;
  found->links = links_of(found->inode);
  found->symbolic_link = link != nullptr;
  return 0;
}

// A file being deleted counts as none here, although identify_name() finds it. Names in not_files
// are `other` here but directories to look_at_entry().
platform::EntryKind ScriptedSystem::kind_of(const std::string& path) {
  if (not_files.count(path) != 0) return platform::EntryKind::other;
  const std::string* name = find(path, names_fold || creation_ignores_case);
  if (name == nullptr || pending_.count(files.at(*name).inode) != 0) {
    return platform::EntryKind::none;
  }
  return platform::EntryKind::ordinary;
}

// Files come first, then not_files, then links, with no sorting across the three; names being
// deleted are still listed. After a fault `names` is left as it was.
int ScriptedSystem::list_directory(const std::string& dir, std::vector<std::string>* names) {
  if (const int code = counted(Call::list); code != 0) return code;
  names->clear();
  for (const auto& [name, id] : files) {
    if (platform::directory_of(name) == dir)
      names->push_back(std::string(platform::last_component(name)));
  }
  for (const std::string& name : not_files) {
    if (platform::directory_of(name) == dir)
      names->push_back(std::string(platform::last_component(name)));
  }
  for (const auto& [name, target] : symbolic_links) {
    if (platform::directory_of(name) == dir)
      names->push_back(std::string(platform::last_component(name)));
  }
  return 0;
}

int ScriptedSystem::create_exclusive(const std::string& path, Handle* handle, Identity* id) {
  if (const int code = counted(Call::create); code != 0) return code;
  // The hook comes before the check for the name, so it can let another process create the file
  // just ahead of this call.
  if (before_create) std::exchange(before_create, nullptr)();
  if (create_error != 0) return create_error;
  if (find(path, names_fold || creation_ignores_case) != nullptr) {
    // Runs once the refusal is certain, so a holder that goes away here does not turn it into a
    // success.
    if (after_refusal) std::exchange(after_refusal, nullptr)();
    return busy_create_error != 0 ? busy_create_error : EEXIST;
  }
  // Until cached_until the creation is refused although no such name is there: with 300 set, it
  // fails at 299 and goes through at 300.
  if (not_files.count(path) != 0 || clock < cached_until) return EEXIST;
  add(path);
  *id = files.at(path);
  *handle = new_handle(kSelf, id->inode, path, *id);
  return 0;
}

int ScriptedSystem::open(const std::string& path, platform::OpenMode mode, Handle* handle) {
  if (const int code = counted(Call::open); code != 0) return code;
  // A directory is opened without a check that it exists.
  if (mode == platform::OpenMode::directory) {
    *handle = new_handle(kSelf, 0, path, {});
    return 0;
  }
  if (mode == platform::OpenMode::in_place) return open_in_place(path, handle);
  const std::string* name = find(path, names_fold);
  if (name == nullptr) return not_files.count(path) != 0 ? EISDIR : ENOENT;
  // A scripted error comes before the refusals for deletion and read-only files, so it decides
  // which code the caller sees.
  if (const auto it = open_errors.find(*name); it != open_errors.end()) return it->second;
  const Identity& id = files.at(*name);
  if (pending_.count(id.inode) != 0) return EACCES;  // being deleted: every open is refused
  if (mode != platform::OpenMode::read && read_only.count(*name) != 0) return EACCES;
  *handle = new_handle(kSelf, id.inode, *name, id);
  return 0;
}

// A directory is none of the files; a file's size is its bytes'.
int ScriptedSystem::look_at(Handle handle, Identity* found) {
  if (const int code = counted(Call::look_at); code != 0) return code;
  Open& open = handles_.at(handle);
  if (open.inode == 0) {
    *found = Identity{};
    found->kind = platform::EntryKind::directory;
    return 0;
  }
  // The file is sought by inode under whatever name it has now, so a handle follows a rename. The
  // copy in the handle is refreshed while a name exists and answers alone afterwards.
  const auto named = std::find_if(files.begin(), files.end(), [&](const auto& file) {
    return file.second.inode == open.inode;
  });
  if (named != files.end()) open.id = named->second;
  *found = open.id;
  found->links = links_of(open.inode);
  found->deleted = open.deleted || pending_.count(open.inode) != 0 || named == files.end();
  // Once a file has an entry for its bytes, their count replaces the size given to add().
  if (const auto bytes = contents_.find(open.inode); bytes != contents_.end()) {
    found->size = static_cast<std::int64_t>(bytes->second.size());
  }
  return 0;
}

// Ends a handle without logging a close, together with the locks held through it. Locks of the
// same process through other handles stay, and an unknown handle is ignored.
void ScriptedSystem::drop(Handle handle) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  const std::uint64_t inode = it->second.inode;
  handles_.erase(it);
  std::erase_if(locks_, [&](const Lock& lock) { return lock.owner == handle; });
  std::erase_if(flocks_, [&](const auto& flock) { return flock.second == handle; });
  // This comes after the erase, as the handle being dropped would otherwise count as still open.
  let_go_if_closed(inode);
}

// The last handle of a file being deleted lets its name go.
void ScriptedSystem::let_go_if_closed(std::uint64_t inode) {
  const bool still_open = std::any_of(handles_.begin(), handles_.end(),
                                      [&](const auto& h) { return h.second.inode == inode; });
  if (pending_.count(inode) != 0 && !still_open) {
    pending_.erase(inode);
    // Every name of the inode goes, not just the one that was deleted.
    std::erase_if(files, [&](const auto& file) { return file.second.inode == inode; });
  }
}

// Makes an empty entry for a file that has none yet; from then on look_at() reports size 0 instead
// of the size given to add().
std::string& ScriptedSystem::contents_of(Handle handle) {
  return contents_[handles_.at(handle).inode];
}

// Growing fills with zero bytes. The size is stored with each name, so all names of the inode are
// brought up to date.
void ScriptedSystem::resize(Handle handle, std::size_t size) {
  const std::uint64_t inode = handles_.at(handle).inode;
  contents_[inode].resize(size);
  for (auto& [name, id] : files) {
    if (id.inode == inode) id.size = static_cast<std::int64_t>(size);
  }
}

int ScriptedSystem::open_regular(const std::string& path, bool writable, Handle* handle,
                                 std::int64_t* size) {
  if (const int code = counted(Call::open_regular); code != 0) return code;
  const std::string* name = find(path, names_fold);
  if (name == nullptr) return not_files.count(path) != 0 ? EISDIR : ENOENT;
  if (const auto it = open_errors.find(*name); it != open_errors.end()) return it->second;
  // The caller gets kSharedAway while another's use shuts the file, and can try again once the
  // clock has passed the scripted time.
  if (shared_away(*name)) return platform::kSharedAway;
  const Identity& id = files.at(*name);
  if (pending_.count(id.inode) != 0) return EACCES;
  if (writable && read_only.count(*name) != 0) return EACCES;
  *handle = new_handle(kSelf, id.inode, *name, id);
  *size = static_cast<std::int64_t>(contents_[id.inode].size());
  return 0;
}

int ScriptedSystem::read_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) {
  if (const int code = counted(Call::read); code != 0) return code;
  const std::string& data = contents_of(handle);
  const auto from = static_cast<std::size_t>(offset);
  // All or nothing: 4 bytes at offset 8 of a 10-byte file are a short read, and nothing is copied.
  // The first test keeps the subtraction from wrapping below zero.
  if (from > data.size() || data.size() - from < block.size()) return platform::kShortRead;
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), block.size(), block.begin());
  return 0;
}

int ScriptedSystem::write_at(Handle handle, std::span<const std::uint8_t> block,
                             std::int64_t offset, std::size_t* written) {
  // The code is held back, not returned at once, because a failing write may still leave part of
  // its block.
  const int code = counted(Call::write);
  written_names.push_back(handles_.at(handle).name);
  // With a block of 100 bytes and a fault that keeps 30, the first 30 reach the file, `written`
  // says 30 and the error is returned.
  const std::size_t n = code == 0 ? block.size() : std::min(kept_, block.size());
  const auto from = static_cast<std::size_t>(offset);
  if (n > 0 && contents_of(handle).size() < from + n) resize(handle, from + n);
  std::copy_n(block.begin(), n, contents_of(handle).begin() + static_cast<std::ptrdiff_t>(from));
  if (written != nullptr) *written = n;
  // Only bytes that reached the file make an event, so a failure that keeps nothing leaves no
  // trace in disk_events.
  if (n > 0) {
    disk_events.push_back(
        {.kind = DiskEvent::Kind::write,
         .inode = handles_.at(handle).inode,
         .offset = from,
         .bytes = std::string(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n)),
         .entries = {}});
  }
  return code;
}

int ScriptedSystem::read_some(Handle handle, std::span<char> buffer, std::size_t* got) {
  if (const int code = counted(Call::read_some); code != 0) return code;
  const std::string& data = contents_of(handle);
  std::uint64_t& position = handles_.at(handle).position;
  // After a truncation the position may lie past the end; the read then gives 0 bytes and
  // succeeds, as at the end of a file.
  const std::size_t from = std::min<std::size_t>(position, data.size());
  *got = std::min(buffer.size(), data.size() - from);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), *got, buffer.begin());
  position += *got;
  return 0;
}

// Succeeds unless a fault is due; neither size nor bytes change.
int ScriptedSystem::reserve(Handle, std::int64_t, std::int64_t) { return counted(Call::reserve); }

int ScriptedSystem::truncate(Handle handle, std::int64_t length) {
  if (const int code = counted(Call::truncate); code != 0) return code;
  // A greater length grows the file with zeros. No disk event is made for this.
  resize(handle, static_cast<std::size_t>(length));
  return 0;
}

int ScriptedSystem::sync(Handle handle) {
  if (const int code = counted(Call::sync); code != 0) return code;
  disk_events.push_back({.kind = DiskEvent::Kind::sync,
                         .inode = handles_.at(handle).inode,
                         .offset = 0,
                         .bytes = {},
                         .entries = {}});
  return 0;
}

int ScriptedSystem::sync_directory_of(const std::string&) {
  if (const int code = counted(Call::sync_directory); code != 0) return code;
  DiskEvent event{
      .kind = DiskEvent::Kind::directory_sync, .inode = 0, .offset = 0, .bytes = {}, .entries = {}};
  // Takes down every name with its inode, whichever directory was asked for. Renames and removals
  // make no event themselves, so they show in disk_events only through such a snapshot.
  for (const auto& [name, id] : files) event.entries[name] = id.inode;
  disk_events.push_back(std::move(event));
  return 0;
}

int ScriptedSystem::close(Handle handle) {
  // The handle and its locks go even when a fault makes the close fail, so the caller must not
  // close it again.
  const int code = counted(Call::close);
  if (const auto it = handles_.find(handle); it != handles_.end())
    closed.push_back(it->second.name);
  drop(handle);
  return code;
}

int ScriptedSystem::try_range_lock(Handle handle, std::int64_t offset, std::int64_t length,
                                   platform::RangeLock lock_kind) {
  if (const int code = counted(Call::range_lock); code != 0) return code;
  if (!record_locks) return ENOLCK;
  const bool shared = lock_kind == platform::RangeLock::shared;
  const std::uint64_t inode = handles_.at(handle).inode;
  const auto start = static_cast<std::uint64_t>(offset);
  const auto span = static_cast<std::uint64_t>(length);
  // Refuses at once and never waits. Locks of the handle itself do not stand in the way, so taking
  // one range twice leaves two entries.
  if (lock_meets(handle, inode, start, span, shared)) return EBUSY;
  locks_.push_back({handle, inode, start, span, shared});
  return 0;
}

int ScriptedSystem::release_range_lock(Handle handle, std::int64_t offset, std::int64_t length) {
  if (const int code = counted(Call::release_range_lock); code != 0) return code;
  // Only a lock of exactly this start and length goes: releasing 5 bytes of a lock of 10 changes
  // nothing, and still returns 0.
  std::erase_if(locks_, [&](const Lock& lock) {
    return lock.owner == handle && lock.start == static_cast<std::uint64_t>(offset) &&
           lock.length == static_cast<std::uint64_t>(length);
  });
  return 0;
}

// "Another" means another handle, in this process or not. The whole file is asked about, and the
// question is not counted as a call.
bool ScriptedSystem::record_locked_by_another(Handle handle) {
  return record_locks && lock_meets(handle, handles_.at(handle).inode, 0, platform::kToAnyEnd);
}

int ScriptedSystem::try_flock(Handle handle) {
  if (const int code = counted(Call::try_flock); code != 0) return code;
  if (!flocks) return ENOTSUP;
  const std::string key = flock_key(handle);
  // The holder may take its lock again; another handle gets EBUSY at once.
  if (const auto it = flocks_.find(key); it != flocks_.end() && it->second != handle) return EBUSY;
  flocks_[key] = handle;
  return 0;
}

void ScriptedSystem::release_flock(Handle handle) {
  // Checks the holder, so a handle that was refused the lock cannot release someone else's. The
  // handle must still be open, as flock_key() looks it up.
  if (const auto it = flocks_.find(flock_key(handle));
      it != flocks_.end() && it->second == handle) {
    flocks_.erase(it);
  }
}

std::uint64_t ScriptedSystem::links_of(std::uint64_t inode) const {
  return static_cast<std::uint64_t>(std::count_if(
      files.begin(), files.end(), [&](const auto& file) { return file.second.inode == inode; }));
}

// Only the exact name is looked at; anything not an ordinary file counts
// as a directory.
int ScriptedSystem::look_at_entry(const std::string& path, Identity* found) {
  if (not_files.count(path) != 0) {
    found->kind = platform::EntryKind::directory;
    return 0;
  }
  const auto it = files.find(path);
  if (it == files.end()) return ENOENT;
  *found = it->second;
  found->name = path;
  found->links = links_of(found->inode);
  // The mode is kept by inode apart from the identity, so it has to be filled in here.
  found->mode = mode(path);
  return 0;
}

int ScriptedSystem::create_new(const std::string& path, Handle* handle) {
  if (const int code = counted(Call::create_new); code != 0) return code;
  if (closed_directories.count(platform::directory_of(path)) != 0) return EACCES;
  // Only creation_ignores_case folds names here, whereas create_exclusive() also folds them under
  // names_fold.
  if (find(path, creation_ignores_case) != nullptr || not_files.count(path) != 0) return EEXIST;
  add(path);
  const Identity& id = files.at(path);
  *handle = new_handle(kSelf, id.inode, path, id);
  return 0;
}

int ScriptedSystem::open_in_place(const std::string& path, Handle* handle) {
  // Reached through open(), which has already counted the call. The name must match exactly, even
  // where names fold.
  const auto it = files.find(path);
  if (it == files.end()) return not_files.count(path) != 0 ? EISDIR : ENOENT;
  if (const auto error = open_errors.find(path); error != open_errors.end()) return error->second;
  if (read_only.count(path) != 0) return EACCES;
  *handle = new_handle(kSelf, it->second.inode, path, it->second);
  return 0;
}

int ScriptedSystem::take_permissions(Handle handle, const platform::Permissions& permissions) {
  if (const int code = counted(Call::take_permissions); code != 0) return code;
  // Unknown permissions are accepted and change nothing. Known ones are stored by inode, so they
  // stay with the file when it is renamed.
  if (permissions.known) modes_[handles_.at(handle).inode] = permissions.mode;
  return 0;
}

int ScriptedSystem::write_all(Handle handle, std::span<const char> data) {
  // Noted before the fault is asked for, so an attempt that fails is listed too. Unlike
  // write_at(), a failure here leaves no bytes behind.
  written_names.push_back(handles_.at(handle).name);
  if (const int code = counted(Call::write_all); code != 0) return code;
  std::uint64_t& position = handles_.at(handle).position;
  // Writing starts at the handle's position, which read_some() moves too: 5 bytes from position 3
  // end at 8, and the file grows only if it was shorter.
  const std::size_t end = static_cast<std::size_t>(position) + data.size();
  disk_events.push_back({.kind = DiskEvent::Kind::write,
                         .inode = handles_.at(handle).inode,
                         .offset = static_cast<std::size_t>(position),
                         .bytes = std::string(data.begin(), data.end()),
                         .entries = {}});
  if (contents_of(handle).size() < end) resize(handle, end);
  std::copy(data.begin(), data.end(),
            contents_of(handle).begin() + static_cast<std::ptrdiff_t>(position));
  position = end;
  return 0;
}

// The name `to` goes over to the file `from` was: the bytes it showed are
// the renamed file's.
int ScriptedSystem::rename_file(const std::string& from, const std::string& to) {
  if (const int code = counted(Call::rename); code != 0) return code;
  const auto it = files.find(from);
  if (it == files.end()) return ENOENT;
  // Either name being shut is enough to refuse the rename, and both names are then left as they
  // were.
  if (shared_away(from) || shared_away(to)) return platform::kSharedAway;
  // Copied before the erase, which ends the iterator. Handles open on the file that `to` named
  // keep its inode and bytes.
  const Identity id = it->second;
  files.erase(it);
  files[to] = id;
  return 0;
}

// Where deleted names linger, a file deleted through a handle keeps its
// name while another process holds it open.
int ScriptedSystem::remove_file(const std::string& path, Handle open) {
  if (const int code = counted(Call::remove); code != 0) return code;
  const std::string* name = find(path, names_fold);
  if (name == nullptr) return ENOENT;
  if (const auto it = remove_errors.find(*name); it != remove_errors.end()) return it->second;
  removed.push_back(*name);
  const std::uint64_t inode = files.at(*name).inode;
  // Without a handle the name goes at once, even where deleted names linger.
  if (!deleted_names_linger || open == platform::kNoHandle) {
    // Erased by the copy in `removed`, since `name` points at the very key that goes.
    files.erase(removed.back());
    return 0;
  }
  // The caller's own handle counts as well: the name stays until that one and all others on the
  // file are closed.
  pending_.insert(inode);
  let_go_if_closed(inode);
  return 0;
}

// The clock moves in one step before the events run: going from 400 to 600, an event set for 500
// runs and sees 600. Each event is emptied as it runs, so it runs once, and those due run in the
// order of the list.
void ScriptedSystem::advance(int ms) {
  ++pauses;
  clock += ms;
  for (auto& [when, what] : events) {
    if (what && when <= clock) std::exchange(what, nullptr)();
  }
}

bool ScriptedSystem::pause(int ms, platform::Pause how) {
  // With the clock at 100, a pause of 50 and the signal at 120, 20 ms pass and false is returned.
  // A signal time already past gives a pause of 0 ms, which still counts in `pauses`; a negative
  // one means no signal.
  if (how == platform::Pause::unless_ending && ending_signal_at >= 0 &&
      ending_signal_at <= clock + ms) {
    advance(static_cast<int>(std::max<std::int64_t>(ending_signal_at - clock, 0)));
    return false;
  }
  advance(ms);
  return true;
}

}  // namespace testing_support
