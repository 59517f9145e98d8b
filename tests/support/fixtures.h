// What the tests share: scratch directories, whole-file reads and writes,
// and running the real binary as a user would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/player_record.h"

namespace testing_support {

// A fresh directory, removed with all it holds at the end of the test.
class TempDir {
 public:
  TempDir();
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

struct RunResult {
  int exit_code = -1;  // or 128 + signal number
  std::string out;
  std::string err;
};

// Runs `program` with `args` (not including the program name) in `cwd`,
// with no standard input, or with `input` on it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd);
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& input);
// The same for the heroform binary that this build made.
RunResult run_heroform(const std::vector<std::string>& args, const std::string& cwd);

// A record whose every byte differs from its neighbours', so that a byte
// moved or lost shows.
player_record patterned_record(std::uint16_t seed);
// `count` patterned records, one after another, as a player file holds them.
std::string player_file_bytes(std::size_t count);
std::string record_bytes(const player_record& record);

}  // namespace testing_support
