// The take-over of a lock file left behind: the removal of a lock file
// that has stayed the same for long, only if no live holder proves to hold
// it and it is still the file watched.
#pragma once

#include <string>

#include "lock/lock_style.h"
#include "platform/system.h"

// Removes the lock file `name` of the data file `data_path` only if it is
// still the file `id` and no live holder locks it: 0 when removed, ESTALE
// when it changed or went away meanwhile, EBUSY when a running process
// holds it (or another taker is removing it at this moment), or an error.
// Never waits; every handle it opens is closed again.
int take_over(platform::System& system, const LockStyle& style, const std::string& name,
              const platform::Identity& id, const std::string& data_path);
