// --check lorddir: the player file's health, and what runs left behind
// beside it, in one report; nothing is changed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/deadline.h"
#include "platform/system.h"

struct CheckOptions {
  bool json = false;                 // the report as one JSON object
  bool utf8 = false;                 // names in the text report as UTF-8
  platform::Deadline deadline = {};  // the run's bound for the wait for a writer's record lock
};

// Reads the player file of `dir` under one shared range lock of all of it,
// and no lock file (a lock file left behind is among what it reports, and
// a wait for it would take it over), and prints on standard output each
// fault it finds: a length that is no whole number of records, records
// beyond the last account number, numbers beyond their field's range, texts
// whose length byte passes the field's capacity or that hold a control
// byte, players who share a Name; a journal left behind (whose, and what a
// run does with it) and lock files left behind or held. A sound file ends
// in a line "sound"; a damaged one in "damaged: N faults", and the job then
// throws a Failure of exit code 5. Runs on `system`.
// The report that check_player_file prints, and the number of faults in it.
std::string check_report(platform::System& system, const std::string& dir,
                         const CheckOptions& options, std::size_t* faults);

void check_player_file(platform::System& system, const std::string& dir,
                       const CheckOptions& options);
