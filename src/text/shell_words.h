// The words of one line, split and unquoted as a POSIX shell splits and
// unquotes a command's words, and nothing more: no expansion, no
// operators.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The words of `line`: separated by spaces and tabs; '...' keeps every
// character up to the next '; "..." keeps every character up to the next
// unescaped ", a backslash in it escaping only $ ` " \ ; outside quotes a
// backslash keeps the character after it. A '#' that begins a word ends
// the line. $, `, *, ~ and the shell's operators are characters like any
// other. Nothing and *why set for a quote that is not closed or a
// backslash at the end.
std::optional<std::vector<std::string>> split_words(std::string_view line, std::string* why);
