// What the Windows side of the platform layer shares about a reader of
// standard output that has gone: Windows has no broken pipe's signal, so
// the write that finds the pipe broken ends the run itself, as the signal
// ends a POSIX run.
#pragma once

namespace platform {

// The exit status of a run that a gone reader ends: the one a POSIX shell
// reports for a process ended by the broken pipe's signal, 128 + 13, so
// that a script tells it from a failure (exit code 2) on either system.
inline constexpr unsigned kReaderGoneStatus = 141;

// Outside a hold, ends the process at once with kReaderGoneStatus, with
// no message: what is printed there is printed after everything is given
// back. Within a hold it returns, and the write's error is reported, as
// the held broken pipe's signal leaves it to be on POSIX.
void end_unless_held_for_gone_reader();

}  // namespace platform
