// What a run asks of its lock files, made once a run by its caller and
// passed to each of its LockGuards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/deadline.h"

struct LockPolicy {
  // Whether a lock file that cannot be created ends the job with a Failure
  // (the import under --strict) rather than being reported and done without.
  bool files_required = false;
  // Whether the file system's caveat about lock files has been told: it is
  // told once a run, as both of a run's locks are most often in one place.
  bool caveat_told = false;
  // The run's one bound for its waits for others (--timeout's, or 60 s
  // with each wait for a record or a held file at most 10 s), counted from
  // its first look.
  platform::Deadline deadline = {};
  // The file whose records the job changes (the player file of W and
  // --set), or empty: where neither its lock file nor a record lock of it
  // can be had, nothing would keep another run's change and this one's
  // apart, and the job is refused.
  std::string changed_file = {};
};
