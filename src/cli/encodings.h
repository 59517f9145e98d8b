// The encodings of a run, chosen once from the user's environment and the
// options, and handed to everything that reads or shows a text: the
// record's texts are CP437 bytes; the command line, what is printed for the
// user and the text files are CP437 or UTF-8, as chosen here.
#pragma once

#include "cli/command_line.h"
#include "platform/arguments.h"

struct Encodings {
  // The command line's texts (@NAME, --set's values, conditions) are UTF-8.
  bool arguments_utf8 = false;
  // --get, --list, -n and the messages show names in UTF-8 (JSON and CSV
  // are UTF-8 whatever this says).
  bool reports_utf8 = false;
  // The text file of R and W and the --apply file are UTF-8 (a file that
  // begins with the UTF-8 mark is read as UTF-8 whatever this says).
  bool files_utf8 = false;
};

// The encodings of `job`: --utf8 makes all three UTF-8; --cp437 keeps the
// code page's bytes; without either, the command line and the reports
// follow `user_text_utf8` (platform::user_text_in_utf8(): the POSIX
// locale, the Windows console's code page) and the files are CP437.
// Where the system gives the command line as characters
// (`arguments_are_characters`: Windows) its texts are read as UTF-8 always.
Encodings choose_encodings(const Invocation& job, bool user_text_utf8,
                           bool arguments_are_characters = platform::kTextArgumentsInUtf8);
