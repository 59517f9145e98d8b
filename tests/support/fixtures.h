// What the tests share: scratch directories, whole-file reads and writes,
// and patterned records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/player_record.h"

namespace testing_support {

// A fresh directory, removed with all it holds at the end of the test:
// under $TMPDIR (or /tmp), or under `base`.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& base);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

// A record whose every byte differs from its neighbours', so that a byte
// moved or lost shows.
PlayerRecord patterned_record(std::uint16_t seed);
// `count` patterned records, one after another, as a player file holds them.
std::string player_file_bytes(std::size_t count);
std::string record_bytes(const PlayerRecord& record);

// A patterned record whose every field holds a value that the text form
// carries back unchanged.
PlayerRecord sound_record(std::uint16_t seed);
// `count` sound records, one after another.
std::string sound_file(std::size_t count);
// Record `account` of a player file's bytes.
PlayerRecord record_at(const std::string& file, std::size_t account);

}  // namespace testing_support
