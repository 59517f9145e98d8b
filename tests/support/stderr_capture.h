// What the code under test writes on standard error while a capture lives:
// the tables check that a run warns of nothing, or of what it should.
// Free of GoogleTest, so that any runner can use it.
#pragma once

#include <string>

namespace testing_support {

// A pipe holds what is written: a run's few warnings fit in its buffer.
class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { end(); }

  // Whether standard error goes into the pipe.
  bool capturing() const { return read_end_ >= 0; }

  // Gives standard error back: what was written on it meanwhile.
  std::string end();

 private:
  int saved_ = -1;
  int read_end_ = -1;
};

}  // namespace testing_support
