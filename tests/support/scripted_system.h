// An in-memory operating system for the tests of the lock protocol and the
// stores: named files with their bytes and handles, range locks (shared
// or exclusive, of the lock protocol and the stores alike) and flocks
// owned by handles, processes as owners, a clock
// that moves only when the code under test pauses, events at given
// moments, and faults injected into any call. Free of GoogleTest, so that
// any runner can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace testing_support {

// The calls that can be made to fail, and that are counted (call_name
// gives their names in this order).
enum class Call {
  look_fresh,  // a look of each Lookup
  look_kept,
  look_entry,
  look_through,
  look_kind,
  list,
  create,
  open,
  look_at,
  range_lock,  // of the lock protocol's and the stores' alike
  try_flock,
  open_regular,
  read,
  write,
  read_some,
  reserve,
  truncate,
  sync,
  close,
  create_new,
  take_permissions,
  write_all,
  rename,
  sync_directory,
  remove,
  release_range_lock,
};
const char* call_name(Call call);

class ScriptedSystem final : public platform::System {
 public:
  // The process of the code under test; others are any other number.
  static constexpr int kSelf = 0;
  // A time that the clock never reaches.
  static constexpr std::int64_t kForever = INT64_MAX;

  // --- The scene ---
  // Ordinary files by name; names of one file (a hard link) share its
  // Identity. A test may change a file's size or time in place.
  std::map<std::string, platform::Identity> files;
  std::set<std::string> not_files;  // directories and the like
  // Symbolic links by name, each to the name it leads to (from the working
  // directory): seen by looks through a name and list_directory() only.
  std::map<std::string, std::string> symbolic_links;
  std::set<std::string> read_only;           // files this user may only read (another user's)
  std::set<std::string> closed_directories;  // where this user may create no file: EACCES
  std::map<std::string, int> open_errors;    // what an open of the name answers (EBUSY: SMB)
  std::map<std::string, int> remove_errors;  // what a removal of the name answers (EPERM)
  bool names_fold = false;                   // the system matches names ignoring case (Windows)
  bool creation_ignores_case = false;        // the file system meets a name in any case (DOS's)
  bool deleted_names_linger = false;  // a deleted file open elsewhere keeps its name (Windows)
  bool flocks = true;                 // false: ENOTSUP, as on Windows
  bool record_locks = true;           // false: ENOLCK, as on a file system without range locks
  std::set<std::int64_t> live_pids = {4242};  // the processes of this machine that run
  std::string kind;                           // what file_system_kind() answers
  int create_error = 0;                       // what every creation answers
  int busy_create_error = 0;  // what a creation answers, instead of EEXIST, while a file is there
  std::int64_t cached_until = 0;        // till then a creation sees a client's cached entry: EEXIST
  std::function<void()> before_create;  // happens at the next creation, once
  std::function<void()> after_refusal;  // happens after the next creation refused, once
  std::int64_t clock = 0;
  std::vector<std::pair<std::int64_t, std::function<void()>>> events;
  // When an ending signal comes that the run holds back (-1: none): a
  // pause_unless_ending() that reaches it ends there.
  std::int64_t ending_signal_at = -1;
  // Names that another process keeps open without sharing this run's
  // access, until the given time: an open_regular or a rename of one
  // answers kSharedAway, as on Windows.
  std::map<std::string, std::int64_t> unshared_until;

  // --- What happened ---
  // What reached the disk, in order, for the images that a power cut could
  // leave: every write and sync of a file (by its inode), and every sync
  // of a directory with the names of the files in the scene then.
  struct DiskEvent {
    enum class Kind { write, sync, directory_sync } kind;
    std::uint64_t inode = 0;                       // write, sync
    std::size_t offset = 0;                        // write
    std::string bytes;                             // write
    std::map<std::string, std::uint64_t> entries;  // directory_sync: name, inode
  };
  std::vector<DiskEvent> disk_events;
  // The inode of the file `name`.
  std::uint64_t inode_of(const std::string& name) const { return files.at(name).inode; }
  int pauses = 0;
  std::vector<std::string> removed;        // names removed, in order
  std::vector<Call> log;                   // every counted call, in order
  std::vector<std::string> closed;         // the name each counted close was opened by, in order
  std::vector<std::string> written_names;  // the name each counted write or write_all was opened by

  // A new empty file (a new identity) under `name`: its inode.
  std::uint64_t add(const std::string& name, std::int64_t size = 0);
  // A new file `name` holding `bytes`: its inode.
  std::uint64_t add_bytes(const std::string& name, std::string bytes);
  // What the file `name` holds.
  const std::string& bytes(const std::string& name) const;
  // The permission bits of the file `name`: a new file gets 0644 (0666
  // less a umask of 022), as a creation gives.
  std::uint32_t mode(const std::string& name) const;
  void set_mode(const std::string& name, std::uint32_t mode);
  // Process `process` opens `name` and locks `length` bytes from `start`
  // (0: to any end), bypassing faults: its handle.
  platform::Handle lock_range_as(int process, const std::string& name, std::uint64_t start,
                                 std::uint64_t length, platform::RangeLock lock_kind);
  // Another process's open of the file `name`, bypassing faults: its handle.
  platform::Handle open_as(int process, const std::string& name);
  // A live holder: process `process` keeps `name` open, range-locked whole.
  platform::Handle hold(const std::string& name, int process = 1);
  // An flock of the open file or directory `handle` (of any process).
  void flock_as(platform::Handle handle);
  // An open of the directory `dir` by another process, bypassing faults.
  platform::Handle open_directory_as(int process, const std::string& dir);
  // Another process removes the name `name`: the handles open on its file
  // see it deleted, whatever bears the name afterwards. Where deleted names
  // linger, the name stays on the file, refused every open, until the
  // file's last handle closes.
  void remove_as_another(const std::string& name);
  // Another process keeps `name` open without sharing until `until` (by
  // default for ever).
  void hold_unshared(const std::string& name, std::int64_t until = kForever) {
    unshared_until[name] = until;
  }
  // Process `process` ends: its handles close and its locks go.
  void end(int process);
  // Call `nth` (from 1) of kind `call` answers `error`.
  void fail(Call call, int nth, int error) { faults_.push_back({call, nth, error, nullptr}); }
  // Write `nth` puts down its first `kept` bytes, then answers `error` (a
  // disk that fills part way).
  void fail_write_part_way(int nth, std::size_t kept, int error) {
    faults_.push_back({Call::write, nth, error, nullptr, kept});
  }
  // Just before call `nth` of kind `call`, `what` happens (another process acts).
  void at_call(Call call, int nth, std::function<void()> what) {
    faults_.push_back({call, nth, 0, std::move(what)});
  }
  int calls(Call call) const;
  // Whether an injected error answered the last call of kind `call` that
  // was made: the lock file's release is a run's last look at a name as it
  // is kept, and its last removal.
  bool failed_last(Call call) const;
  int open_handles(int process = kSelf) const;
  bool record_locked(platform::Handle handle) const;

  // --- System ---
  bool matches_names_ignoring_case() const override { return names_fold; }
  bool keeps_deleted_names() const override { return deleted_names_linger; }
  bool has_flocks() const override { return flocks; }
  std::int64_t process_id() const override { return 4242; }
  std::string host_name() const override { return "node"; }
  bool process_running(std::int64_t pid) const override { return live_pids.count(pid) != 0; }
  int look(const std::string& path, platform::Lookup how, platform::Identity* found) override;
  int list_directory(const std::string& dir, std::vector<std::string>* names) override;
  int rename_file(const std::string& from, const std::string& to) override;
  int remove_file(const std::string& path, platform::Handle open = platform::kNoHandle) override;
  int create_exclusive(const std::string& path, platform::Handle* handle,
                       platform::Identity* id) override;
  int create_new(const std::string& path, platform::Handle* handle) override;
  int open(const std::string& path, platform::OpenMode mode, platform::Handle* handle) override;
  int open_regular(const std::string& path, bool writable, platform::Handle* handle,
                   std::int64_t* size) override;
  int look_at(platform::Handle handle, platform::Identity* found) override;
  int close(platform::Handle handle) override;
  int read_at(platform::Handle handle, std::span<std::uint8_t> block, std::int64_t offset) override;
  int write_at(platform::Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
               std::size_t* written) override;
  int read_some(platform::Handle handle, std::span<char> buffer, std::size_t* got) override;
  int write_all(platform::Handle handle, std::span<const char> data) override;
  int reserve(platform::Handle handle, std::int64_t offset, std::int64_t length) override;
  int truncate(platform::Handle handle, std::int64_t length) override;
  int sync(platform::Handle handle) override;
  int sync_directory_of(const std::string&) override;
  int take_permissions(platform::Handle handle, const platform::Permissions& permissions) override;
  int try_range_lock(platform::Handle handle, std::int64_t offset, std::int64_t length,
                     platform::RangeLock lock_kind) override;
  int release_range_lock(platform::Handle handle, std::int64_t offset,
                         std::int64_t length) override;
  bool record_locked_by_another(platform::Handle handle) override;
  int try_flock(platform::Handle handle) override;
  void release_flock(platform::Handle handle) override;
  std::string file_system_kind(const std::string&) override { return kind; }
  std::int64_t now_ms() override { return clock; }
  bool pause(int ms, platform::Pause how) override;
  void wait_while_there(const std::string&, int ms) override {
    pause(ms, platform::Pause::for_others);
  }

 private:
  struct Open {
    int process;
    std::uint64_t inode;    // 0: a directory
    std::string name;       // opened or created by: a file's, or a directory's
    platform::Identity id;  // the file's identity as last seen
    bool deleted = false;
    std::uint64_t position = 0;  // where read_some goes on
  };
  // A range lock, held by a handle of a process.
  struct Lock {
    platform::Handle owner;
    std::uint64_t inode, start, length;
    bool shared = false;
  };
  struct Fault {
    Call call;
    int nth;
    int error;
    std::function<void()> before;
    std::size_t kept = 0;  // of a write that fails
  };

  int counted(Call call);
  // What each kind of look answers.
  int identify_name(const std::string& path, platform::Identity* id);
  int look_through(const std::string& path, platform::Identity* found);
  platform::EntryKind kind_of(const std::string& path);
  int look_at_entry(const std::string& path, platform::Identity* found);
  int open_in_place(const std::string& path, platform::Handle* handle);
  void advance(int ms);
  // Whether another process keeps the file `name` open without sharing.
  bool shared_away(const std::string& name) const;
  // The name that `path` finds: exact, else in any case where `fold`.
  const std::string* find(const std::string& path, bool fold) const;
  platform::Handle new_handle(int process, std::uint64_t inode, std::string name,
                              const platform::Identity& id);
  bool lock_meets(platform::Handle handle, std::uint64_t inode, std::uint64_t start,
                  std::uint64_t length, bool shared = false) const;
  // The bytes of the file open as `handle`; its size in every name of it.
  std::string& contents_of(platform::Handle handle);
  void resize(platform::Handle handle, std::size_t size);
  std::string flock_key(platform::Handle handle) const;
  void let_go_if_closed(std::uint64_t inode);
  // Closes the handle uncounted: another process's, or one of a process
  // that ends.
  void drop(platform::Handle handle);
  // How many names the file `inode` has.
  std::uint64_t links_of(std::uint64_t inode) const;

  std::uint64_t next_inode_ = 1;
  platform::Handle next_handle_ = 100;
  std::map<platform::Handle, Open> handles_;
  std::vector<Lock> locks_;
  std::map<std::string, platform::Handle> flocks_;
  std::map<std::uint64_t, std::string> contents_;  // by inode
  std::map<std::uint64_t, std::uint32_t> modes_;   // by inode, where not 0644
  std::set<std::uint64_t> pending_;  // deleted, with its name kept while open elsewhere
  std::vector<Fault> faults_;
  std::map<Call, int> counts_;
  std::vector<std::pair<Call, int>> fired_;  // the calls an injected error answered
  std::size_t kept_ = 0;                     // what the last failing call put down
};

}  // namespace testing_support
