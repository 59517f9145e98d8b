// Holds back the signals that end a run (interrupt, terminate, hang-up)
// while a lock file exists or a file is being written, so that they take
// effect only once the work is whole and the lock file gone.
#pragma once

namespace platform {

class SignalHold {
 public:
  SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold();

 private:
  bool outermost_;
};

}  // namespace platform
