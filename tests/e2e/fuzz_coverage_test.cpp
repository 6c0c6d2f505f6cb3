// bridgeterm-fuzz --coverage: each worker merges what its board ran into
// the file, so that the same cases reach the same lines whatever the
// number of jobs (each job boots once); a file of another image is refused
// before any case runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "base/lcov.h"
#include "campaign.h"
#include "child_process.h"
#include "sim_program.h"
#include "temp_dir.h"

namespace {

std::string image() {
  if (const char* env = std::getenv("BRIDGETERM_ELF"); env != nullptr && *env != '\0') return env;
  return BRIDGETERM_ELF;
}

struct Reached {
  std::set<std::pair<std::string, uint32_t>> lines;  // (file, line) run at least once
  uint64_t mains = 0;                                // times main was entered
};

Reached campaign(const std::string& file, unsigned jobs) {
  fwtest::TempDir out;
  fuzz::CampaignOptions o;
  o.image = image();
  o.cases = 60;
  o.seed = 7;
  o.jobs = jobs;
  o.out_dir = out.path();
  o.coverage = file;
  const fuzz::CampaignResult r = fuzz::run_campaign(o);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.cases, 60u);
  sim::lcov::Tracefile t;
  std::string error;
  EXPECT_TRUE(t.parse(fwtest::read_file(file), &error)) << error;
  Reached reached;
  for (const auto& [key, rec] : t.records()) {
    for (const auto& [line, count] : rec.lines)
      if (count > 0) reached.lines.insert({key.second, line});
    if (const auto f = rec.functions.find("main"); f != rec.functions.end()) reached.mains += f->second.hits;
  }
  return reached;
}

TEST(FuzzCoverage, TheSameCasesReachTheSameLinesWhateverTheJobs) {
  fwtest::TempDir dir;
  const Reached one = campaign(dir.file("one.info"), 1), two = campaign(dir.file("two.info"), 2);
  EXPECT_EQ(one.mains, 1u);
  EXPECT_EQ(two.mains, 2u);
  EXPECT_EQ(one.lines, two.lines);
  EXPECT_GT(one.lines.size(), 500u);
}

TEST(FuzzCoverage, AFileOfAnotherImageIsRefused) {
  fwtest::TempDir dir;
  const std::string info = dir.file("guest.info");
  ASSERT_EQ(fwtest::run_process({BRIDGETERM_SIM, "--run-for", "0.001", "--coverage", info,
                                 std::string(TEST_IMAGE_DIR) + "/coverage.elf"})
                .status,
            0);
  const fwtest::Outcome o =
      fwtest::run_process({BRIDGETERM_FUZZ, "--cases", "5", "--coverage", info, "--out", dir.file("out"), image()});
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(fwtest::contains(o.err, "bridgeterm-fuzz: cannot merge into " + info + ": it holds the coverage of "))
      << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
