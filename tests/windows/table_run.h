// The tables that one check program of the Windows build runs: each failure
// printed as a line of its own, a count for each table and for them all,
// and the exit code.
#pragma once

#include <cstdio>
#include <string>

#include "support/table_result.h"

class TableRun {
 public:
  explicit TableRun(const char* program) : program_(program) {}

  void run(const char* name, testing_support::TableResult (*table)()) {
    const testing_support::TableResult result = table();
    cases_ += result.cases;
    for (const std::string& failure : result.failures) std::printf("FAILED: %s\n", failure.c_str());
    if (result.cases == 0) std::printf("FAILED: %s: no case ran\n", name);
    failures_ += static_cast<int>(result.failures.size()) + (result.cases == 0 ? 1 : 0);
    std::printf("%s: %s: %d cases, %zu failed\n", program_, name, result.cases,
                result.failures.size());
    std::fflush(stdout);
  }

  // Prints the totals; 0 when every case passed, else 1.
  int finish() const {
    std::printf("%s: %d cases ran, %d failed\n", program_, cases_, failures_);
    if (failures_ == 0) std::printf("%s: all passed\n", program_);
    return failures_ == 0 ? 0 : 1;
  }

 private:
  const char* program_;
  int cases_ = 0;
  int failures_ = 0;
};
