// Holds back the signals that end a run while a lock file exists or a file
// is being written, so that they take effect only once the work is whole
// and the lock file gone.
//
// Held are the signals that others send to end a process: interrupt,
// terminate and hang-up, and every other whose default action ends the
// process (quit, the user and timer signals, the CPU limit, ...), wherever
// they are at that default. Signals of the program's own faults (a bad
// memory access, say) are not: they say nothing would be sound to finish.
// Two signals by which a failing write announces itself are ignored, so
// that the write's error is reported instead: the exceeded file-size limit
// for the whole run from the first hold on, the broken pipe while a hold
// is in force. Outside a hold the broken pipe keeps its action: a report
// whose reader has gone ends the run quietly, as it ends the tools the
// report is piped to, with nothing held.
#pragma once

namespace platform {

// Holds nest, and need not end in the order they began: the last one to
// end is the hold's end.
class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  // The last hold's end lets the held signals take effect: those that came
  // meanwhile, and the one that ended a wait (see pause_unless_ending);
  // once hold_to_the_end() was called, nothing.
  ~SignalHold();
};

// Waits `ms` milliseconds, unless a held ending signal comes first (or came
// before): then false at once, and the signal is kept to take effect at the
// hold's end. A waiting caller that gets false gives up and
// unwinds, so that what it holds (its lock file) is given back before the
// signal ends the run. Outside a hold, a plain wait that a signal may end.
bool pause_unless_ending(int ms);

// From here to the end of the run the run's change is being made and is
// to be completed: the ending signals stay held past the end of every
// hold, through every hand-back, re-take and destructor, and one that
// comes meanwhile (or came since the hold began) ends nothing.
void hold_to_the_end();

// The run's end, once its change is complete: where hold_to_the_end() was
// called and an ending signal came, says on standard error that the run was
// interrupted after the change was made (true). The signals stay held till
// the process exits. Nothing while a hold is in force.
bool end_of_run();

}  // namespace platform
