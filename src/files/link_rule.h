// Whether a player file reached through a symbolic link may be used: the
// directories above it are the sysop's, but its own name, where it is a
// link, is followed only when the link is root's or the owner's of the file
// it leads to (the kernel's protected_symlinks rule), so that no user who
// may write the game directory can point a run at another user's file.
#pragma once

#include <string>

#include "platform/file.h"

// Empty where the open player file `file` may be used; else why not.
std::string link_refusal(platform::System& system, const platform::File& file);
