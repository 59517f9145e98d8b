// The file operations of the Windows System (see platform/system.h for
// each one's contract), given by windows/file.cc beside the File steps that
// share their helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/system.h"

namespace platform {

int open_regular_file(const std::string& path, bool writable, Handle* handle, std::int64_t* size);
// No count comes back, so a block cut short by the file's end can show only in the returned code,
// as kShortRead does in read_whole.
int read_file_at(Handle handle, std::span<std::uint8_t> block, std::int64_t offset);
int write_file_at(Handle handle, std::span<const std::uint8_t> block, std::int64_t offset,
                  std::size_t* written);
// Takes no offset and gives its count in `got`, so the caller must use that count, not the
// buffer's size.
int read_file_some(Handle handle, std::span<char> buffer, std::size_t* got);
int lock_file_range(Handle handle, std::int64_t offset, std::int64_t length, RangeLock kind);
// Windows unlocks a region only as it was locked: pass the same offset and length as to
// lock_file_range, not a part of them or two neighbouring ranges joined.
int unlock_file_range(Handle handle, std::int64_t offset, std::int64_t length);
int truncate_file(Handle handle, std::int64_t length);
int sync_file(Handle handle);
int close_file(Handle handle);
int check_replaceable(const std::string& path, Permissions* existing, Identity* identity);
int create_new_file(const std::string& path, Handle* handle);
int open_file_in_place(const std::string& path, Handle* handle);
// Works on the open handle, not a path, so `looked` is held against the file really opened, even
// if its name has since passed to another.
int check_file_in_place(Handle handle, const Identity& looked, std::int64_t* size);
int write_file_all(Handle handle, std::span<const char> data);
int rename_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);

}  // namespace platform
