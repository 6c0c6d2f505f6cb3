// The coverage of a run in lcov's terms, against what coverage.c does by
// hand: its lines, a function never called, a loop's branch taken both
// ways and clamp's taken one way only; merging into a file of the same
// image adds up, one of another image is refused with what differs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "arch/block_counts.h"
#include "board/board.h"
#include "board/coverage.h"
#include "guest_image.h"
#include "temp_dir.h"

namespace {

using fwtest::guest_image;
std::string source(const char* name) { return std::string(BRIDGETERM_SOURCE_DIR) + "/tests/guests/images/" + name; }

// coverage.c's record after reset has run it once (objdump -dl of the
// guest): twice() four times, clamp(12) once, never() not at all; run's
// loop condition (line 28) taken 3 times and not once, clamp's (line 21)
// taken once (12 <= 1000) and never not.  Line 22's code is line 21's.
std::string expected(const std::string& test) {
  return "TN:" + test + "\nSF:" + source("coverage.c") +
         "\n"
         "FN:12,twice\nFN:16,never\nFN:20,clamp\nFN:26,run\n"
         "FNDA:4,twice\nFNDA:0,never\nFNDA:1,clamp\nFNDA:1,run\nFNF:4\nFNH:3\n"
         "BRDA:21,0,0,1\nBRDA:21,0,1,0\nBRDA:28,0,0,3\nBRDA:28,0,1,1\nBRF:4\nBRH:3\n"
         "DA:12,4\nDA:13,4\nDA:14,4\nDA:16,0\nDA:17,0\nDA:18,0\nDA:20,1\nDA:21,1\nDA:24,1\n"
         "DA:26,1\nDA:27,1\nDA:28,4\nDA:29,4\nDA:30,1\nDA:31,1\nLF:15\nLH:12\nend_of_record\n";
}

std::string read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ImageCoverageTest : public ::testing::Test {
 protected:
  // The coverage of `name` run from reset for 1 ms.
  sim::lcov::Tracefile run(const char* name, sim::ImageCoverage& ic) {
    std::string error;
    EXPECT_TRUE(ic.load(guest_image(name), &error)) << error;
    sim::Board b;
    EXPECT_TRUE(b.load_elf(guest_image(name), &error)) << error;
    sim::BlockCounts counts;
    b.set_block_counts(&counts);
    b.run_for(sim::millis(1));
    b.set_block_counts(nullptr);
    return ic.tracefile(counts);
  }
  fwtest::TempDir dir_;
};

TEST_F(ImageCoverageTest, LinesFunctionsAndBranchesAreWhatTheCodeDid) {
  sim::ImageCoverage ic;
  const sim::lcov::Tracefile t = run("coverage", ic);
  EXPECT_TRUE(ic.test_name().starts_with("coverage_")) << ic.test_name();
  EXPECT_EQ(ic.test_name().size(), std::string("coverage_").size() + 16);
  EXPECT_EQ(t.text(), expected(ic.test_name()));
}

TEST_F(ImageCoverageTest, RunsMergeIntoTheFileOfTheSameImageOnly) {
  sim::ImageCoverage ic;
  const sim::lcov::Tracefile t = run("coverage", ic);
  const std::string path = dir_.path() + "/cov.info";
  std::string error;
  ASSERT_TRUE(sim::write_coverage(path, ic, t, &error)) << error;
  ASSERT_TRUE(sim::write_coverage(path, ic, t, &error)) << error;
  sim::lcov::Tracefile twice = t, read_back;
  twice.merge(t);
  ASSERT_TRUE(read_back.parse(read(path), &error)) << error;
  EXPECT_EQ(read_back, twice);
  EXPECT_EQ(read_back.record(ic.test_name(), source("coverage.c")).functions.at("twice").hits, 8u);

  // Another image's file: refused, the file as it was.
  sim::ImageCoverage other;
  const sim::lcov::Tracefile o = run("unwind_chain", other);
  EXPECT_FALSE(sim::write_coverage(path, other, o, &error));
  EXPECT_EQ(error, "cannot merge into " + path + ": it holds the coverage of " + ic.test_name() + ", and " +
                       guest_image("unwind_chain") + " is " + other.test_name() + ": another image; only it covers " +
                       source("coverage.c") + "; only this one covers " + source("unwind_chain.c"));
  EXPECT_EQ(read(path), twice.text());
  // The same sources built into other code.
  sim::lcov::Tracefile rebuilt;
  for (const auto& [key, r] : t.records()) rebuilt.record("coverage_0123456789abcdef", key.second) = r;
  const std::string old = dir_.path() + "/old.info";
  std::ofstream(old) << rebuilt.text();
  EXPECT_FALSE(sim::write_coverage(old, ic, t, &error));
  EXPECT_EQ(error, "cannot merge into " + old + ": it holds the coverage of coverage_0123456789abcdef, and " +
                       guest_image("coverage") + " is " + ic.test_name() +
                       ": the same sources, built into other code (rebuilt since)");
  // Not a tracefile at all.
  std::ofstream(old) << "SF:/a.c\nDA:one,1\n";
  EXPECT_FALSE(sim::write_coverage(old, ic, t, &error));
  EXPECT_EQ(error, old + " is not an lcov tracefile (line 2: DA needs a line number and a count): not merged into");
}

TEST_F(ImageCoverageTest, AnImageWithoutDebugInformationHasNoCoverage) {
  sim::ImageCoverage ic;
  std::string error;
  EXPECT_FALSE(ic.load(guest_image("unwind_chain-stripped"), &error));
  EXPECT_EQ(error, guest_image("unwind_chain-stripped") +
                       " has no debug information: build it with -g to measure its coverage");
}

}  // namespace
