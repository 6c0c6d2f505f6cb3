// bridgeterm-bench and the user's files: its image must be an image, and
// neither file it writes may be the image, the built firmware, the other
// output or a directory; each is refused before anything is measured, and
// every file is left as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "sim_program.h"

namespace {

using fwtest::contains;
using fwtest::Outcome;
using fwtest::read_file;
using fwtest::run_process;
using fwtest::run_shell;

const std::string kBench = BRIDGETERM_BENCH;
const std::string kElf = BRIDGETERM_ELF;

struct BenchFileCase {
  const char* name;
  std::vector<std::string> args;  // "@NAME" stands for DIR/NAME, "@BUILT" for the built firmware
  int status;
  std::string says;
};
void PrintTo(const BenchFileCase& c, std::ostream* os) { *os << c.name; }

class BenchFiles : public ::testing::TestWithParam<BenchFileCase> {
 protected:
  void SetUp() override {
    if (!BRIDGETERM_WITH_BENCH) GTEST_SKIP() << "no benchmarks in this build";
    // The image under two names: v.elf, and v.md beside an --out of v.json.
    ASSERT_EQ(run_shell("cp '" + kElf + "' '" + dir_ + "/v.elf' && cp '" + kElf + "' '" + dir_ + "/v.md'").status, 0);
    ASSERT_EQ(mkdir((dir_ + "/results").c_str(), 0700), 0);
    image_ = read_file(kElf);
  }

  std::string at(const std::string& arg) const {
    const std::string built = std::regex_replace(arg, std::regex("@BUILT"), kElf);
    return std::regex_replace(built, std::regex("@([A-Za-z0-9_./]*)"), dir_ + "/$1");
  }

  const fwtest::TempDir temp_;
  const std::string dir_ = temp_.path();
  std::string image_;
};

TEST_P(BenchFiles, RefusedBeforeMeasuring) {
  const BenchFileCase& c = GetParam();
  std::vector<std::string> argv{kBench, "--only", "footprint"};
  for (const std::string& a : c.args) argv.push_back(at(a));
  const Outcome r = run_process(argv);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.out, "") << "nothing measured";
  EXPECT_TRUE(contains(r.err, "bridgeterm-bench: " + at(c.says))) << r.err;
  EXPECT_EQ(read_file(dir_ + "/v.elf"), image_);
  EXPECT_EQ(read_file(dir_ + "/v.md"), image_);
  EXPECT_EQ(read_file(kElf), image_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchFiles,
    ::testing::Values(
        // --elf X --out X wrote the JSON over the image and exited 0.
        BenchFileCase{"out_is_the_image",
                      {"--elf", "@v.elf", "--out", "@v.elf"},
                      2,
                      "--out @v.elf is the same file as --elf @v.elf"},
        BenchFileCase{"markdown_is_the_image",
                      {"--elf", "@v.md", "--out", "@v.json"},
                      2,
                      "the markdown table @v.md is the same file as --elf @v.md"},
        BenchFileCase{"out_is_the_built_firmware",
                      {"--elf", "@v.elf", "--out", "@BUILT"},
                      2,
                      "--out @BUILT is the same file as the built firmware @BUILT"},
        BenchFileCase{
            "out_is_a_directory", {"--elf", "@v.elf", "--out", "@results"}, 2, "--out @results is a directory"},
        // A directory as the image was measured as nothing, exit 0.
        BenchFileCase{"image_is_a_directory",
                      {"--elf", "@results", "--out", "@r.json"},
                      1,
                      "@results is a directory, not an image file"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
