// A directory's whole content as one value: laid out before a run, read
// back after it, and compared at once.
#pragma once

#include <map>
#include <string>

namespace testing_support {

// Relative path (with "/") to content. The name's last character tells
// what is not a regular file, as `ls -F` shows it: "dir/" is a directory
// (content ""), "name@" a symbolic link (content: its target), "name|" a
// FIFO and "name?" anything else (content ""). A regular file's content is
// its bytes.
using Tree = std::map<std::string, std::string>;

// Makes each directory, regular file and symbolic link of `tree` below `root`.
void lay_out(const std::string& root, const Tree& tree);
// Everything below `root`.
Tree snapshot(const std::string& root);

// `tree` with the entries of `more` added or replaced.
Tree plus(Tree tree, const Tree& more);

}  // namespace testing_support
