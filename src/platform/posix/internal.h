// What the POSIX side of the platform layer shares within itself.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Whole transfers on a descriptor, retried after EINTR: reads what is there
// (0 bytes at the end), or writes all of `data`. 0 or errno.
int read_some_of(int fd, std::span<char> buffer, std::size_t* got);
int write_all_to(int fd, std::string_view data);

// The signal mask to wait under while a SignalHold is the only one in
// force: the mask from before the hold, so that an interrupt can still end
// a wait that holds nothing of this program's, such as the wait for
// another party's lock. Null (the mask stays as it is) otherwise.
const sigset_t* mask_for_waiting();

}  // namespace platform
