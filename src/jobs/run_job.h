// The jobs of heroform: R, W, --list, --get and --set, each run as its
// pipeline (parse, lock, read the record, format or apply, write, release)
// on the System it is given.
#pragma once

#include "cli/command_line.h"
#include "cli/encodings.h"
#include "platform/system.h"

// Does the job that `job` (a parsed command line of one of the five jobs)
// asks for, on `system`: the operating system, or a test's; its texts read
// and shown in `encodings` (choose_encodings'). Its results go
// to the files and to standard output; a job that cannot be done throws a
// Failure, which says what to report and the exit code.
void run_job(platform::System& system, const Invocation& job, const Encodings& encodings);
