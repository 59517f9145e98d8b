// The text file of a job is its own file: never the player file, nor a
// lock file, under another name.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"
#include "util/failure.h"

// A text file named on the command line that is another file of the job:
// the command line is wrong (exit code 1).
class NotATextFile : public Failure {
 public:
  NotATextFile(std::string_view what, std::string_view why)
      : Failure(what, why, kExitCommandLine) {}
};

// Throws NotATextFile when the text file `text` (as DOS matches names,
// through any path or link) is the player file `player` or a lock file
// (the player file's, or its own), when it is named as the player file's
// journal in any case (there or not), or when `named` (-f) and its lock
// file's name is that of a file in another case that holds data and so is
// no lock file. Checked before anything is opened; the text file costs a
// look at its name and one at the player file's (which may be a link to
// it), and looks at the lock files' too where it may be reached under
// another name (a link, or a name of the player file's in any case). The
// names are looked at through `system`.
void refuse_text_file_of_another_kind(platform::System& system, const std::string& text,
                                      const std::string& player, bool named);
