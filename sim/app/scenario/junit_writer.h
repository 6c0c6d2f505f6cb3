// A JUnit XML report of scenario runs, in the form CI systems read: one
// <testsuite> of one <testcase> per scenario, a <failure> with the failing
// step's message and details, an <error> for a firmware fault or a file
// that could not be read, <skipped> for a scenario not run.  Times are
// simulated seconds, so the same runs give the same report byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_files.h"

namespace app {

struct JunitCase {
  enum class Result : uint8_t { Passed, Failed, Error, Skipped };
  std::string name;       // the scenario's name
  std::string classname;  // the file's stem
  std::string file;
  double seconds = 0;  // simulated
  Result result = Result::Passed;
  std::string type;     // the failing step's kind, or what went wrong
  std::string message;  // one line
  std::string details;  // lines
};

std::string junit_xml(const std::string& suite, const std::vector<JunitCase>& cases);
// Writes junit_xml() to `out` and closes it; false when that failed
// (out.error() says why).
bool write_junit(Output& out, const std::string& suite, const std::vector<JunitCase>& cases);

}  // namespace app
