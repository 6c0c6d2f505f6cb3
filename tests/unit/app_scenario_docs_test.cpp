// The user's reference of scenario files (docs/user/scenarios.md) and the
// reader hold the same steps: the page's step table against the reader's
// table of step readers, both ways.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "scenario/scenario_file.h"

namespace {

const char* const kPage = BRIDGETERM_SOURCE_DIR "/docs/user/scenarios.md";

// The first column of the table under "## Steps": "| `send-line` | ...".
std::set<std::string> documented_steps(std::istream& page) {
  std::set<std::string> steps;
  bool in_section = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with("## ")) in_section = line == "## Steps";
    if (!in_section || !line.starts_with("| `")) continue;
    const size_t end = line.find('`', 3);
    if (end != std::string::npos) steps.insert(line.substr(3, end - 3));
  }
  return steps;
}

std::string joined(const std::set<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

TEST(ScenarioDocs, TheStepTableListsTheStepsTheReaderReads) {
  std::ifstream page(kPage);
  ASSERT_TRUE(page) << "cannot read " << kPage;
  const std::set<std::string> documented = documented_steps(page);
  ASSERT_FALSE(documented.empty()) << kPage << " has no step table under '## Steps'";

  const std::vector<std::string> kinds = app::scenario::step_kinds();
  const std::set<std::string> read(kinds.begin(), kinds.end());
  std::set<std::string> not_read, not_documented;
  for (const std::string& d : documented)
    if (!read.count(d)) not_read.insert(d);
  for (const std::string& r : read)
    if (!documented.count(r)) not_documented.insert(r);
  EXPECT_TRUE(not_read.empty()) << "documented in " << kPage << " but not read: " << joined(not_read);
  EXPECT_TRUE(not_documented.empty()) << "read but not documented in " << kPage << ": " << joined(not_documented);
}

}  // namespace
