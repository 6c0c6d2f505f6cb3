// lcov's tracefile format: read, merged as `lcov -a` merges, written in an
// order that does not depend on the order of the merge.
#include <gtest/gtest.h>

#include <string>

#include "base/lcov.h"

namespace {

using sim::lcov::Tracefile;

Tracefile parsed(const std::string& text) {
  Tracefile t;
  std::string error;
  EXPECT_TRUE(t.parse(text, &error)) << error;
  return t;
}

// Two runs of one image: counts add, a branch never reached ("-") takes the
// other run's count, a function or line only one run has is kept.
constexpr const char* kFirst =
    "TN:img_01\nSF:/src/a.c\nFN:3,main\nFN:9,never\nFNDA:1,main\nFNDA:0,never\nFNF:2\nFNH:1\n"
    "BRDA:4,0,0,5\nBRDA:4,0,1,0\nBRDA:7,0,0,-\nBRDA:7,0,1,-\nBRF:4\nBRH:1\n"
    "DA:3,1\nDA:4,6\nDA:7,0\nDA:9,0\nLF:4\nLH:2\nend_of_record\n";
constexpr const char* kSecond =
    "TN:img_01\nSF:/src/a.c\nFN:3,main\nFNDA:2,main\nBRDA:4,0,0,1\nBRDA:4,0,1,1\nBRDA:7,0,0,0\nBRDA:7,0,1,3\n"
    "DA:3,2\nDA:4,4\nDA:7,3\nDA:12,1\nend_of_record\n"
    "TN:img_01\nSF:/src/b.c\nFN:1,helper\nFNDA:2,helper\nDA:1,2\nend_of_record\n";
// What `lcov -a first -a second --rc lcov_branch_coverage=1` writes (lcov 1.16).
constexpr const char* kMerged =
    "TN:img_01\nSF:/src/a.c\nFN:3,main\nFN:9,never\nFNDA:3,main\nFNDA:0,never\nFNF:2\nFNH:1\n"
    "BRDA:4,0,0,6\nBRDA:4,0,1,1\nBRDA:7,0,0,0\nBRDA:7,0,1,3\nBRF:4\nBRH:3\n"
    "DA:3,3\nDA:4,10\nDA:7,3\nDA:9,0\nDA:12,1\nLF:5\nLH:4\nend_of_record\n"
    "TN:img_01\nSF:/src/b.c\nFN:1,helper\nFNDA:2,helper\nFNF:1\nFNH:1\nDA:1,2\nLF:1\nLH:1\nend_of_record\n";

TEST(LcovTracefile, MergesAsLcovAddsAndWritesTheSameWhateverTheOrder) {
  Tracefile ab = parsed(kFirst);
  ab.merge(parsed(kSecond));
  EXPECT_EQ(ab.text(), kMerged);
  Tracefile ba = parsed(kSecond);
  ba.merge(parsed(kFirst));
  EXPECT_EQ(ba.text(), kMerged);
  // What it writes reads back as the same.
  EXPECT_EQ(parsed(ab.text()), ab);
  // Another test name is a record of its own beside the first.
  Tracefile other = parsed(kFirst);
  other.merge(parsed("TN:other image\nSF:/src/a.c\nDA:3,1\nend_of_record\n"));
  EXPECT_EQ(other.tests(), (std::set<std::string>{"img_01", "other_image"}));
  EXPECT_EQ(other.record("img_01", "/src/a.c").lines.at(3), 1u);
}

TEST(LcovTracefile, ReadsWhatLcovWritesAndSkipsWhatItDoesNotKnow) {
  // Checksums on DA, a test name once for several files, CRLF, lines of
  // kinds from newer versions.
  Tracefile t = parsed(
      "TN:\r\nSF:/x.c\r\nVER:#1\r\nDA:1,2,abcdef\r\nDA:2,-1\r\nend_of_record\r\nSF:/y.c\r\nDA:5,1\r\nend_of_record\r\n");
  EXPECT_EQ(t.record("", "/x.c").lines, (std::map<uint32_t, uint64_t>{{1, 2}, {2, 0}}));
  EXPECT_EQ(t.record("", "/y.c").lines.at(5), 1u);
}

struct BadLine {
  const char* text;
  const char* error;
};

TEST(LcovTracefile, ABrokenEntryIsRefusedWithItsLine) {
  const BadLine cases[] = {
      {"DA:1,1\n", "line 1: DA outside a record (no SF before it)"},
      {"SF:/a.c\nDA:x,1\n", "line 2: DA needs a line number and a count"},
      {"SF:/a.c\nFN:3\n", "line 2: FN needs a line number and a name"},
      {"SF:/a.c\nFNDA:,f\n", "line 2: FNDA needs a count and a name"},
      {"SF:/a.c\nDA:1,1\nBRDA:4,0,0\n", "line 3: BRDA needs a line, a block, a branch and a count or '-'"},
      {"SF:\n", "line 1: SF without a file name"},
  };
  for (const BadLine& c : cases) {
    Tracefile t;
    std::string error;
    EXPECT_FALSE(t.parse(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
