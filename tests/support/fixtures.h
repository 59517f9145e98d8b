// What the tests share: scratch directories, whole-file reads and writes,
// and the patterned records of records.h.
#pragma once

#include <string>
#include <vector>

#include "support/records.h"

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

}  // namespace testing_support
