// What the POSIX side of the platform layer shares within itself.
#pragma once

#include <signal.h>

#include <string>

namespace platform {

// For a caller that has just found no entry of the exact name `path`: the
// entry of the same directory whose name equals its last component
// ignoring ASCII case, as DOS would match it (the exact name, should it
// have come back meanwhile, else the first in byte order). 0 and `actual`
// set, ENOENT, or another error. Given `from_last_scan`, a name found in
// the names of the directory as last read may be taken without reading it
// again, and it tells whether it was; the caller then checks the name.
int resolve_missing_name(const std::string& path, std::string* actual,
                         bool* from_last_scan = nullptr);

// The signal mask to wait under while a SignalHold is the only one in
// force: the mask from before the hold, so that an interrupt can still end
// a wait that holds nothing of this program's, such as the wait for
// another party's lock. Null (the mask stays as it is) otherwise.
const sigset_t* mask_for_waiting();

}  // namespace platform
