// What a table of cases found, free of GoogleTest, so that the Windows
// build's checks run the same tables under wine as the tests do on Linux:
// each failure is a line that names its case and what went wrong.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace testing_support {

struct TableResult {
  int cases = 0;                      // scenes run, each fault of each call counted
  std::vector<std::string> failures;  // one line each
};

// Records a failure of case `where`, saying `what`, unless `ok`.
inline void expect(TableResult& result, bool ok, const std::string& where,
                   const std::string& what) {
  if (!ok) result.failures.push_back(where + ": " + what);
}

// Runs one case of a table: an exception that its checks do not expect
// ends that case only, told as its failure.
template <typename Body>
void run_case(TableResult& result, const std::string& where, Body body) {
  ++result.cases;
  try {
    body();
  } catch (const std::exception& e) {
    result.failures.push_back(where + ": ends with " + e.what());
  }
}

}  // namespace testing_support
