#include "support/end_to_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace testing_support {

const Target& target() {
  static const Target t = [] {
    Target found{HEROFORM_BINARY, "", '/'};
    if (const char* exe = std::getenv("HEROFORM_EXE"); exe && *exe) {
      found.program = exe;
      found.separator = '\\';  // the only other build is the Windows one
      if (const char* runner = std::getenv("HEROFORM_RUNNER"); runner && *runner) {
        found.runner = runner;
      }
    }
    return found;
  }();
  return t;
}

std::string with_separator(std::string text) {
  for (std::size_t at = 0; (at = text.find("%/", at)) != std::string::npos;) {
    text.replace(at, 2, 1, target().separator);
  }
  return text;
}

namespace {

std::string without_cr_lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

RunResult run_target(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& input, bool raw_out) {
  const Target& t = target();
  if (t.runner.empty()) return run_program(t.program, args, cwd, input);
  std::vector<std::string> all{t.program};
  all.insert(all.end(), args.begin(), args.end());
  RunResult result = run_program(t.runner, all, cwd, input);
  if (!raw_out) result.out = without_cr_lf(result.out);
  result.err = without_cr_lf(result.err);
  return result;
}

void lay_out(const TempDir& dir, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') {
      std::filesystem::create_directories(dir / path);
    } else {
      std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
      write_file(dir / path, bytes);
    }
  }
}

Tree read_tree(const TempDir& dir) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = read_file(entry.path().string());
    }
  }
  return tree;
}

void expect_errors(const std::string& got, const std::string& want, bool system_words) {
  const std::string err = with_separator(want);
  if (system_words && target().separator != '/') {
    // "heroform: what: " and then the system's own words, on one line.
    const std::string prefix = err.substr(0, err.find(": ", err.find(": ") + 2) + 2);
    EXPECT_EQ(got.substr(0, prefix.size()), prefix);
    EXPECT_EQ(got.find('\n'), got.size() - 1) << got;
  } else {
    EXPECT_EQ(got, err);
  }
}

}  // namespace testing_support
