// What the Windows side of the platform layer shares about waiting.
#pragma once

namespace platform {

// Waits `ms` milliseconds for another party (its lock file, say). A Ctrl-C,
// Ctrl-Break or closed console meanwhile ends the process at once where the
// only hold in force is the one around that wait, which holds nothing of
// this program's yet; under an inner hold it only marks itself pending,
// as everywhere else.
void pause_for_others(int ms);

}  // namespace platform
