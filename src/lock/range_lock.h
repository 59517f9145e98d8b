// Range locks of open files that keep heroform runs (and programs that lock
// records the DOS way) apart even where no lock file can be made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "util/failure.h"

// Takes the lock `kind` of the range of `file`, waiting while another
// process holds a lock that conflicts with it. Throws Failure naming `what`
// when the other holds it past `deadline`'s end of the wait (10 s, or
// --timeout's, within the run's bound), saying which record of a span of records it holds first
// and, where the system tells, which process; or when an ending signal
// comes meanwhile (which then ends the run at its hold's end). A
// file system that cannot lock ranges is reported, and the work goes on
// without the lock, as it does without a lock file.
void lock_range(const platform::File& file, std::int64_t offset, std::int64_t length,
                platform::File::Lock kind, const std::string& what,
                const platform::Deadline& deadline);

// The Failure of lock_range's wait that the holder outlasted, naming `what`
// and, as the system tells, the first record held and its holder.
Failure held_too_long(const platform::File& file, std::int64_t offset, std::int64_t length,
                      platform::File::Lock kind, const std::string& what,
                      const platform::Deadline& deadline);

// What lock_range does with the answer `code` of its last attempt, which
// was not EBUSY: nothing for 0; for an error, the warning that the work
// goes on without the lock.
void note_range_lock(int code, const std::string& what);
