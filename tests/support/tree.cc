/*
 * Turns a Tree into files on disk and a directory back into a Tree, so that what a run left can be
 * compared with what was laid out. In both directions the last character of a path carries the
 * kind of the entry.
 */
#include "support/tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace testing_support {

void lay_out(const std::string& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    const std::filesystem::path full = root + "/" + path;
    if (path.back() == '/') {
      std::filesystem::create_directories(full);
    } else if (path.back() == '@') {
      const std::string link = full.string();
      std::filesystem::create_directories(full.parent_path());
      // The mark is cut off the name: "a/b@" with content "c" makes the link a/b to c, which need
      // not exist.
      std::filesystem::create_symlink(bytes, link.substr(0, link.size() - 1));
    } else {
      std::filesystem::create_directories(full.parent_path());
      write_file(full.string(), bytes);
    }
  }
}

namespace {

void add_entries(const std::string& root, const std::string& prefix, Tree& tree) {
  for (const std::string& name : list_dir(root + "/" + prefix)) {
    const std::string rel = prefix + name;
    const std::string path = root + "/" + rel;
    struct stat st;
    // lstat() tells of a link itself, so a link to a directory is not entered and a cycle of links
    // cannot make the walk endless.
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISREG(st.st_mode)) {
      tree[rel] = read_file(path);
    } else if (S_ISDIR(st.st_mode)) {
      tree[rel + "/"] = "";
      add_entries(root, rel + "/", tree);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      // readlink() adds no NUL, so n alone gives the length.
      tree[rel + "@"] = std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      tree[rel + (S_ISFIFO(st.st_mode) ? "|" : "?")] = "";
    }
  }
}

}  // namespace

Tree snapshot(const std::string& root) {
  Tree tree;
  add_entries(root, "", tree);
  return tree;
}

Tree plus(Tree tree, const Tree& more) {
  for (const auto& [path, content] : more) tree[path] = content;
  return tree;
}

}  // namespace testing_support
