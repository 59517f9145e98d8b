// The operating system's primitives that the lock protocol and the files'
// reads and writes are built from, behind one seam: each call is one system
// call or a close family of them, with no rule of the protocol inside, so
// that tests can run the protocol and the stores against a scripted system
// and inject a fault into any call. Implemented once per system under
// platform/posix and platform/windows; the steps built from them (the
// removal of a name only while it is on a given file, lock/removal.h; the
// looks of the lock protocol and of the text file's replacement,
// platform/looks.h) are written once above the seam, for both systems.
//
// The primitives, by what they act on:
//   names      look, spell_entry, list_directory, rename_file, remove_file
//   creation   create_exclusive, create_new
//   handles    open, open_regular, look_at, close
//   contents   read_at, write_at, read_some, write_all, copy_range, reserve,
//              truncate, sync, sync_directory_of, sync_entry, take_permissions
//   locks      try_range_lock, release_range_lock, range_lock_holder,
//              record_locked_by_another, try_flock, release_flock
//   the rest   file_system_kind, now_ms, pause, wait_while_there
// and the properties of the system (matches_names_ignoring_case,
// keeps_deleted_names, has_flocks, user_id, process_id, host_name) where
// the systems differ.
//
// Every call returns 0 or an error code (errno on POSIX; Windows errors
// are mapped onto the same codes); none prints, throws or waits unless it
// says so.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The Windows C library has no ESTALE; its sockets header gives this value.
#ifndef ESTALE
#define ESTALE 10070
#endif

namespace platform {

// Error codes of this layer's own, beside the system's.
inline constexpr int kNotRegular = -1;  // the name is a directory, FIFO, device, ...
inline constexpr int kShortRead = -2;   // the file ended before the block did
// The text file's write in place found it with more than one name (a hard
// link), or not the file that was looked at: it is left as it was.
inline constexpr int kLinked = -4;
inline constexpr int kChanged = -5;
// Another program has the file open without sharing what this open or
// rename asks for (Windows: the game holding PLAYER.DAT deny-write, an
// editor the text file). No POSIX call answers it.
inline constexpr int kSharedAway = -6;
// Another program held the file so for longer than the wait for it.
inline constexpr int kHeldTooLong = -7;
// Every name tried for a new file beside the one replaced was taken by
// another program at that moment (replace_file).
inline constexpr int kNoTemporaryName = -8;

// An open file or directory of the system's: a descriptor (POSIX) or a
// handle (Windows); kNoHandle when none is open.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// What kind of entry a name is, without following it into anything.
enum class EntryKind {
  none,       // no entry bears the name
  ordinary,   // a regular file
  directory,  // a directory
  other,      // a FIFO, a device, a dangling link; a hidden or system file on Windows
};

// What a look at a name or a handle tells: which file it is (device and
// inode on POSIX, the volume's serial number and the file index on
// Windows), how many names it has, its size and time of the last write,
// its kind and permissions. One file reached under two names (a link,
// another path, another letter case) is one identity.
struct Identity {
  std::string name;  // the entry found under the name asked for, as it is spelt (Lookup::through)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  EntryKind kind = EntryKind::none;
  bool symbolic_link = false;  // the entry is a link; the rest is of the file it leads to
  // Deleted while open (no name left, or a deletion pending until its last
  // handle closes); a name on a file being deleted (Windows) shows it with
  // no identity beside.
  bool deleted = false;
  std::uint32_t mode = 0;  // the permission bits, the owner and group (POSIX)
  std::uint32_t user = 0;
  std::uint32_t group = 0;

  bool operator==(const Identity&) const = default;
  bool regular() const { return kind == EntryKind::ordinary; }
  bool same_file(const Identity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, of the same size and time of the last write.
  bool unchanged(const Identity& other) const {
    return same_file(other) && size == other.size && mtime_ns == other.mtime_ns;
  }
};

// Which look at a name: each one system call family, as the caller needs.
enum class Lookup {
  // The ordinary file the name leads to, asked of the file system itself
  // rather than of a client's cache (a network client revalidates a name
  // when it is opened: a regular file is opened for an instant where this
  // user may). Windows: a name on a file being deleted while a holder
  // keeps it open is there, `deleted` with no identity: the system refuses
  // it every open.
  fresh,
  // What the name leads to as the system keeps it, without opening the
  // file (a client's cache may answer): for a name on a file this process
  // holds open, which no cache mistakes. Where the system has no cheaper
  // way, the same as fresh.
  kept,
  // The entry itself, a symbolic link not followed: its kind, and for a
  // regular file which file it is and its permissions. Windows: a reparse
  // point (a link, a junction) or a device is `other`.
  entry,
  // The entry (this name exactly; in any case where the system matches
  // names itself): whether it is a symbolic link, and what it leads to,
  // which file, its links, size and kind, and its `name` as spelt. A link
  // that leads to no file (or to one this user may not reach) is there
  // with no file behind it: 0 links, EntryKind::none.
  through,
  // Only what kind the entry is, a symbolic link counted as what it leads
  // to and one that leads nowhere as `other`. Windows: a hidden or system
  // file is `other`.
  kind,
};

enum class OpenMode {
  read,
  read_write,  // which an exclusive record lock needs on NFS
  // Reading and writing, and on Windows deleting through the handle too.
  read_write_delete,
  directory,  // a directory, for an flock of it
  // Reading and writing the file the name is, never through a symbolic
  // link (ELOOP for one; Windows opens a reparse point as itself).
  in_place,
};

// How a pause may end early.
enum class Pause {
  // A wait for another party that holds nothing of this program's: an
  // ending signal (a Ctrl-C) held back for a lock to come ends the run.
  for_others,
  // Where this run holds something (a lock file, a range lock) and ending
  // signals are held back: false at once when one comes (or came before),
  // which is kept to end the run at the hold's end, so that the waiting
  // caller unwinds and gives back what it holds first. Outside a hold, a
  // plain wait. A pause of 0 only asks.
  unless_ending,
  // The full time, the ending signals left held where they are: a retry
  // within what gives a hold back.
  whole,
};

// A range lock's length that reaches past any end the file may get: from
// offset 0, all of the file, however it grows.
inline constexpr std::int64_t kToAnyEnd = 0;
// The lock protocol's byte of the data file, far past any record, that
// takers of a lock file left behind lock one at a time.
inline constexpr std::int64_t kTakeOverByte = std::int64_t{1} << 62;

// A range lock's kind: shared, others may read the range and none may
// write it; exclusive, the range is this holder's alone.
enum class RangeLock { shared, exclusive };

// Who holds a range lock that another would meet: the first byte of the
// range asked about that it holds, and the process, where the system can
// tell (0 where it cannot: a lock of an open file, not of a process).
struct RangeHolder {
  std::int64_t offset = 0;
  std::int64_t pid = 0;
};

// What the replacement of an existing file keeps of it: its permission bits
// and, where this run may give files away (as root), its owner and group.
struct Permissions {
  bool known = false;
  std::uint32_t mode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
};

class System {
 public:
  virtual ~System() = default;

  // --- Properties ---

  // Whether the system itself matches names ignoring case (Windows): a
  // name is then found in any case without a reading of its directory,
  // which is read only for the entry's own spelling.
  virtual bool matches_names_ignoring_case() const = 0;
  // Whether a deleted file that another process holds open keeps its name,
  // and refuses every open, until that process closes it (Windows). Such a
  // system deletes a file through a handle of it opened with delete access
  // (see remove_file), so that the file held is deleted, never whatever bears
  // its name by then.
  virtual bool keeps_deleted_names() const = 0;
  // Whether the system has flocks beside record locks, and can tell who
  // holds a record lock of a file without taking one (POSIX).
  virtual bool has_flocks() const = 0;
  // The user this run acts as, as the owner of the files it makes: the
  // effective user id on POSIX; 0 where files have no owner of that kind,
  // as the other owners then are too.
  virtual std::uint32_t user_id() const { return 0; }
  // This process's id and the name of the machine it runs on, for the mark
  // a lock file bears.
  virtual std::int64_t process_id() const = 0;
  virtual std::string host_name() const = 0;
  // Whether a process of that id runs on this machine now (one of another
  // user's too); true where the system cannot tell.
  virtual bool process_running(std::int64_t pid) const = 0;

  // --- Names ---

  // One look at the name `path` of the kind `how` (see Lookup): 0 with what
  // it tells in `found`; ENOENT where no entry bears the name; ENOTDIR
  // (POSIX) where a part of its directory is no directory; or an error.
  // Lookup::kind never fails: an entry that cannot be looked at is none.
  virtual int look(const std::string& path, Lookup how, Identity* found) = 0;
  // Where the system matches names itself and one look at `path` tells
  // its entry's own spelling (Windows): 0 with `spelt`, the directory part
  // as given and the last component as its directory spells it; ENOENT
  // where no entry answers; or an error. ENOTSUP where the system has no
  // such look, and the directory is read for it.
  virtual int spell_entry(const std::string& /*path*/, std::string* /*spelt*/) { return ENOTSUP; }
  // The names in the directory `dir` (which may end in a separator), in
  // its order: 0, ENOENT where it is missing or no directory, or an error.
  virtual int list_directory(const std::string& dir, std::vector<std::string>* names) = 0;
  // Renames `from` over `to`: 0; kSharedAway at once where another program
  // keeps either open without sharing its deletion, or keeps `to` open in
  // any way (Windows); or an error.
  virtual int rename_file(const std::string& from, const std::string& to) = 0;
  // Removes the name `path`; never a directory. Where the system keeps
  // deleted names, `open`, a handle of that file opened with
  // OpenMode::read_write_delete, deletes the file through it (the file
  // held, whatever bears the name by then); the name stays until every
  // handle of the file is closed. Elsewhere `open` is not used. 0; EBUSY
  // where a server refuses to delete a file that is open anywhere (SMB),
  // or another program has it open without sharing its deletion
  // (Windows); or an error.
  virtual int remove_file(const std::string& path, Handle open = kNoHandle) = 0;

  // --- Creation ---

  // Creates the empty ordinary file `path` where no entry of that name
  // exists, open for reading and writing: 0 with its handle and identity;
  // EEXIST when any entry has that name (a directory too); or an error. On
  // Windows it is shared in every way and deleted when its handle is
  // closed, however the process ends. A failure leaves no file.
  virtual int create_exclusive(const std::string& path, Handle* handle, Identity* id) = 0;
  // Creates the regular file `path` where no entry of that name exists,
  // open for writing, with the permissions a plain creation gives (0666
  // less the umask): 0 with its handle; EEXIST when any entry has that
  // name; EACCES or EPERM where this user may not create it there; or an
  // error.
  virtual int create_new(const std::string& path, Handle* handle) = 0;

  // --- Handles ---

  // Opens an existing entry, never waiting on a FIFO or taking a terminal,
  // sharing everything on Windows: 0 with its handle; EBUSY where another
  // process has it open in a way that refuses this open (a sharing
  // violation on Windows; an SMB server's refusal); or an error.
  virtual int open(const std::string& path, OpenMode mode, Handle* handle) = 0;
  // Opens the existing entry `path` (this name exactly), never waiting on
  // a FIFO, never creating, and accepts it only as a regular file: 0 with
  // its handle and its length; EISDIR for a directory; kNotRegular for
  // anything else (a FIFO, a device); kSharedAway at once where another
  // program has it open without sharing this access (Windows); or an
  // error. On Windows it is shared in every way.
  virtual int open_regular(const std::string& path, bool writable, Handle* handle,
                           std::int64_t* size) = 0;
  // What the open file is: which file, its links, size and kind, and
  // whether it has been deleted while open.
  virtual int look_at(Handle handle, Identity* found) = 0;
  // Closes the handle and says how that went: 0 or an error. The handle is
  // gone either way; a caller with nothing left to lose by it ignores the
  // answer.
  virtual int close(Handle handle) = 0;

  // --- Contents ---

  // Reads the whole block from `offset`: 0, kShortRead where the file ends
  // before it, or an error. EINTR and short reads are taken care of.
  virtual int read_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset) = 0;
  // Writes the whole block at `offset`: 0 or an error. `written`, if not
  // null, is set to the bytes written from the block's start, also when
  // the write fails part way.
  virtual int write_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
                       std::size_t* written) = 0;
  // Reads from the handle's position what is there, up to the buffer's
  // size: 0 with `got` bytes (0 at the end of the file), or an error.
  virtual int read_some(Handle handle, std::span<char> buffer, std::size_t* got) = 0;
  // Writes all of `data` from the handle's position: 0 or an error.
  virtual int write_all(Handle handle, std::span<const char> data) = 0;
  // Copies `length` bytes of the file `from`, from `offset` on, to the
  // file `to` from its position: 0, kShortRead where `from` ends before,
  // or an error. Where the system can, the bytes never pass through this
  // program's memory (copy_file_range); this default moves them through a
  // buffer, by read_at and write_all.
  virtual int copy_range(Handle from, std::int64_t offset, std::int64_t length, Handle to);
  // Makes sure, as far as the system can tell beforehand, that a write of
  // the range will complete: the file-size limit allows it and the disk
  // has its blocks. 0 or an error (EFBIG past the limit).
  virtual int reserve(Handle handle, std::int64_t offset, std::int64_t length) = 0;
  // Cuts the file to `length` bytes, or lengthens it with zero bytes.
  virtual int truncate(Handle handle, std::int64_t length) = 0;
  // Gets the file's data to the disk: 0 or an error.
  virtual int sync(Handle handle) = 0;
  // Gets the directory entries of the directory that holds `path` (a
  // rename into it, say) to the disk. Where the directory cannot be opened
  // for that (no read permission) or the file system keeps no such state, 0.
  virtual int sync_directory_of(const std::string& path) = 0;
  // Gets the directory entry `path` of the open file `handle` to the disk:
  // the directory's sync, or where the directory cannot be opened for it
  // (no read permission), the sync of the whole file system that holds the
  // handle (Linux: syncfs); ENOTSUP where neither can be had.
  virtual int sync_entry(Handle handle, const std::string& path) {
    (void)handle;
    return sync_directory_of(path);
  }
  // Gives the open file an existing file's permissions (nothing when they
  // are not `known`): its mode, for root its owner and group too, and for
  // another user its group where it is one of the user's groups. One
  // family of calls (fchown, fchmod, and the fstat that tells whether
  // either is needed); nothing where files have no such permissions.
  virtual int take_permissions(Handle handle, const Permissions& permissions) = 0;

  // --- Locks ---

  // One attempt, never waiting, at a range (record, region) lock of
  // `kind` of `length` bytes from `offset` (kToAnyEnd: to any end the file
  // may get), held by the handle (by the process, on a POSIX system
  // without locks of an open file) until it is closed: the lock that other
  // processes' range locks heed (fcntl's and lockf's; on Windows the
  // game's, and other handles' reads and writes too). The lock protocol's
  // proof of life and take-over byte are exclusive ones; a record or the
  // text file is locked shared while read, exclusive while written. 0;
  // EBUSY when another holds a lock that meets it (any lock, for an
  // exclusive one; an exclusive one, for a shared one); ENOLCK where the
  // file system has no range locks (POSIX); or another error where it
  // cannot lock this file.
  virtual int try_range_lock(Handle handle, std::int64_t offset, std::int64_t length,
                             RangeLock kind) = 0;
  // Gives back this handle's range locks of `length` bytes from `offset`,
  // whatever their kind: 0 or an error.
  virtual int release_range_lock(Handle handle, std::int64_t offset, std::int64_t length) = 0;
  // Who holds the first byte of the range that a range lock of `kind`
  // would meet, asked without locking: 0 with `holder` set; ENOENT where
  // no lock meets the range now; ENOTSUP where the system cannot tell
  // (Windows).
  virtual int range_lock_holder(Handle handle, std::int64_t offset, std::int64_t length,
                                RangeLock kind, RangeHolder* holder) {
    (void)handle, (void)offset, (void)length, (void)kind, (void)holder;
    return ENOTSUP;
  }
  // Whether another process holds a range lock of the file that an
  // exclusive one would meet, asked without locking: the probe of a file
  // open for reading only. False where the system cannot tell.
  virtual bool record_locked_by_another(Handle handle) = 0;
  // One attempt at an exclusive flock (a whole-file lock, as `flock FILE
  // command` takes) of the open file or directory: 0; EBUSY when another
  // holds one; or an error (ENOTSUP where there are none, as on Windows).
  virtual int try_flock(Handle handle) = 0;
  virtual void release_flock(Handle handle) = 0;

  // --- The rest ---

  // The kind of file system that holds the directory `dir`, as the mount
  // table names it ("ext4", "nfs4", "cifs", "fuse.sshfs", "fuse.smbnetfs"),
  // or empty where it cannot be told or there is no such table (Windows).
  virtual std::string file_system_kind(const std::string& dir) = 0;
  // A clock that never goes back, in milliseconds.
  virtual std::int64_t now_ms() = 0;
  // Waits `ms` milliseconds, unless `how` lets it end early (see Pause):
  // false where an ending signal cut a Pause::unless_ending short, else
  // true.
  virtual bool pause(int ms, Pause how) = 0;
  // Waits up to `ms` milliseconds while `path` is there, but no longer
  // than until an entry of its directory is removed or renamed, so that a
  // waiter goes on as soon as a lock's holder deletes it. Where the system
  // cannot watch a directory, the same as a Pause::for_others.
  virtual void wait_while_there(const std::string& path, int ms) = 0;
};

// The operating system itself.
System& operating_system();

}  // namespace platform
