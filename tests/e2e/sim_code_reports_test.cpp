// bridgeterm-sim's --coverage and --profile as users run them: the lcov
// file of a scenario on the small coverage.c against what lcov, lcov -a
// and genhtml make of it, a file of another image or an image without
// debug information refused before anything runs, and the profile of a
// scenario on profile.c adding up to the scenario's cycles.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/lcov.h"
#include "child_process.h"
#include "sim_program.h"
#include "temp_dir.h"

namespace {

using fwtest::Outcome;
using fwtest::read_file;
using fwtest::run_process;
using fwtest::run_shell;

const std::string kSim = BRIDGETERM_SIM;
const std::string kImages = TEST_IMAGE_DIR;

// 1 ms of the guest from power-on: reset runs it once, then waits at `done`.
constexpr const char* kScenario = "name: runs the guest\nsteps:\n  - delay: 1ms\n";

class SimCodeReports : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(scenario_) << kScenario; }
  Outcome play(const std::string& image, std::vector<std::string> args) {
    std::vector<std::string> argv{kSim, "--scenario", scenario_};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(kImages + "/" + image + ".elf");
    return run_process(argv);
  }
  static sim::lcov::Tracefile parsed(const std::string& text) {
    sim::lcov::Tracefile t;
    std::string error;
    EXPECT_TRUE(t.parse(text, &error)) << error;
    return t;
  }

  const fwtest::TempDir dir_;
  const std::string scenario_ = dir_.file("run.yaml");
};

// lcov reads the file as the guest ran: 12 of its 15 lines (never's three
// not), 3 of 4 functions, 3 of 4 branches (clamp's condition never true).
TEST_F(SimCodeReports, TheCoverageFileIsWhatLcovAndGenhtmlRead) {
  const std::string info = dir_.file("cov.info");
  const Outcome o = play("coverage", {"--coverage", info});
  ASSERT_EQ(o.status, 0) << o.err;
  const Outcome summary = run_shell("lcov --summary " + info + " --rc lcov_branch_coverage=1 2>&1");
  EXPECT_TRUE(fwtest::contains(summary.out, "lines......: 80.0% (12 of 15 lines)")) << summary.out;
  EXPECT_TRUE(fwtest::contains(summary.out, "functions..: 75.0% (3 of 4 functions)")) << summary.out;
  EXPECT_TRUE(fwtest::contains(summary.out, "branches...: 75.0% (3 of 4 branches)")) << summary.out;

  // A second run merges into the file as lcov -a merges two files.
  const std::string once = read_file(info), second = dir_.file("second.info");
  ASSERT_EQ(play("coverage", {"--coverage", info}).status, 0);
  ASSERT_EQ(play("coverage", {"--coverage", second}).status, 0);
  const std::string by_lcov = dir_.file("lcov.info");
  const Outcome merged = run_shell("lcov -q -a " + second + " -a " + dir_.file("cov.info") + " -o " + by_lcov +
                                   " --rc lcov_branch_coverage=1 2>&1");
  ASSERT_EQ(merged.status, 0) << merged.out;
  sim::lcov::Tracefile three = parsed(once);
  three.merge(parsed(once));
  three.merge(parsed(once));
  EXPECT_EQ(parsed(read_file(by_lcov)), three);
  EXPECT_EQ(parsed(read_file(info)).text(), [&] {
    sim::lcov::Tracefile two = parsed(once);
    two.merge(parsed(once));
    return two.text();
  }());

  const std::string html = dir_.file("html");
  const Outcome report = run_shell("genhtml -q --branch-coverage -o " + html + " " + info + " 2>&1");
  ASSERT_EQ(report.status, 0) << report.out;
  // The totals of its header: lines 12 of 15, functions and branches 3 of 4.
  std::vector<std::string> totals;
  const std::string page = read_file(html + "/index.html");
  const std::regex entry("headerCovTableEntry[A-Za-z]*\">([0-9.]+)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), entry); it != std::sregex_iterator(); ++it)
    totals.push_back((*it)[1]);
  EXPECT_EQ(totals, (std::vector<std::string>{"12", "15", "80.0", "3", "4", "75.0", "3", "4", "75.0"}));
  EXPECT_TRUE(fwtest::contains(read_file(html + "/images/coverage.c.gcov.html"), "never")) << "the source annotated";
}

TEST_F(SimCodeReports, AFileOfAnotherImageOrAnImageWithoutDebugInformationIsRefusedBeforeTheRun) {
  const std::string info = dir_.file("cov.info");
  ASSERT_EQ(play("coverage", {"--coverage", info}).status, 0);
  const std::string before = read_file(info);
  const Outcome other = play("unwind_chain", {"--coverage", info});
  EXPECT_EQ(other.status, 2);
  EXPECT_TRUE(
      fwtest::contains(other.err, "bridgeterm-sim: cannot merge into " + info + ": it holds the coverage of coverage_"))
      << other.err;
  EXPECT_TRUE(fwtest::contains(other.err, "another image; only it covers ")) << other.err;
  EXPECT_EQ(other.out, "") << "nothing ran";
  EXPECT_EQ(read_file(info), before);

  const Outcome stripped = play("unwind_chain-stripped", {"--coverage", dir_.file("new.info")});
  EXPECT_EQ(stripped.status, 2);
  EXPECT_TRUE(fwtest::contains(stripped.err, "has no debug information: build it with -g to measure its coverage"))
      << stripped.err;
}

// The scenario's 1 ms at 8 MHz: 8000 cycles, profile.c's 99 and the wait
// at `done`; both formats hold them all.
TEST_F(SimCodeReports, TheProfileOfAScenarioAddsUpToItsCycles) {
  const std::string folded = dir_.file("p.folded"), grind = dir_.file("p.out");
  ASSERT_EQ(play("profile", {"--profile", folded}).status, 0);
  ASSERT_EQ(play("profile", {"--profile", grind, "--profile-format", "callgrind"}).status, 0);
  std::map<std::string, uint64_t> stacks;
  uint64_t sum = 0;
  std::istringstream in(read_file(folded));
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.rfind(' ');
    sum += stacks[line.substr(0, space)] = std::stoull(line.substr(space + 1));
  }
  EXPECT_EQ(sum, 8000u);
  EXPECT_EQ(stacks["reset;middle;spin"], 14u);
  EXPECT_EQ(stacks["reset;middle;[SVCall];svc_handler"], 3u);
  EXPECT_EQ(stacks["done"], 8000u - 99);
  const std::string text = read_file(grind);
  EXPECT_TRUE(fwtest::contains(text, "# callgrind format\n")) << text;
  EXPECT_TRUE(fwtest::contains(text, "\nsummary: 8000\n")) << text;

  const Outcome bad = play("profile", {"--profile-format", "svg"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(fwtest::contains(bad.err, "--profile-format takes folded or callgrind, not 'svg'")) << bad.err;
}

}  // namespace
