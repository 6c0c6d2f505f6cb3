// bridgeterm-sim and the user's files: the image is only read, outputs are
// never one of the inputs or each other, nothing is left behind by a run
// that could not start, and a write that fails is reported.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_program.h"

namespace {

using fwtest::contains;
using fwtest::lines_of;
using fwtest::Outcome;
using fwtest::run_sim;
using fwtest::temp_path;

const std::string kElf = BRIDGETERM_ELF;

// Status 2 and the one line of the program on stderr, nothing on stdout.
void expect_refused(const Outcome& r, const std::string& says) {
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind("bridgeterm-sim: ", 0), 0u) << lines[0];
  EXPECT_TRUE(contains(lines[0], says)) << lines[0];
}

// --- the image ---------------------------------------------------------------------

// Only a regular file is an image: a FIFO would block the open until some
// writer came, a directory or a device is no image at all.
struct ImageKindCase {
  const char* name;
  std::string kind;  // what the message calls it
};
void PrintTo(const ImageKindCase& c, std::ostream* os) { *os << c.name; }

class SimFilesImageKind : public ::testing::TestWithParam<ImageKindCase> {};

TEST_P(SimFilesImageKind, RefusedWithoutWaiting) {
  const ImageKindCase& c = GetParam();
  std::string path;
  if (c.kind == "a FIFO") {
    path = temp_path("image.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (c.kind == "a directory") {
    path = temp_path("image.dir");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  } else {
    path = "/dev/zero";
  }
  expect_refused(run_sim({"--run-for", "0.1", path}), path + " is " + c.kind + ", not an image file");
  if (path != "/dev/zero") {
    EXPECT_EQ(::remove(path.c_str()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimFilesImageKind,
                         ::testing::Values(ImageKindCase{"fifo", "a FIFO"}, ImageKindCase{"directory", "a directory"},
                                           ImageKindCase{"device", "a device"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
