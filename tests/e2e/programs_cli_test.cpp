// What every program (bridgeterm-sim, bridgeterm-fuzz, bridgeterm-bench,
// bridgeterm-svd) does with the words that users type first or by
// mistake: --help and --version, an unknown option, and a file option's
// value forgotten so that the next option would be taken as the file's
// name.  Each runs in a folder of its own, which holds afterwards only the
// file that the command line named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_program.h"
#include "temp_dir.h"

namespace {

using fwtest::Outcome;
using fwtest::run_shell;

struct ProgramCase {
  const char* name;
  std::string program;  // under the build's bin/
  std::vector<std::string> args;
  int status;
  std::string out;      // how stdout starts
  std::string err;      // the line on stderr (empty: none)
  std::string written;  // the one file left in the folder, or empty
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class ProgramsCli : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramsCli, AnswersAndWritesOnlyWhatItWasAsked) {
  const ProgramCase& c = GetParam();
  if (c.program == "bridgeterm-bench" && !BRIDGETERM_WITH_BENCH) GTEST_SKIP() << "no benchmarks in this build";
  const fwtest::TempDir dir;
  const std::string bin = std::filesystem::path(BRIDGETERM_SIM).parent_path().string();
  std::string command = "cd '" + dir.path() + "' && '" + bin + "/" + c.program + "'";
  for (const std::string& a : c.args) command += " '" + a + "'";
  const Outcome r = run_shell(command + " </dev/null");
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
  EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + "\n");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, c.written.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.written});
}

const std::string kLooksLikeAnOption = "which looks like an option; write ./";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramsCli,
    ::testing::Values(
        ProgramCase{"sim_version", "bridgeterm-sim", {"--version"}, 0, "bridgeterm-sim 0.1.0 (", "", ""},
        ProgramCase{"fuzz_version", "bridgeterm-fuzz", {"--version"}, 0, "bridgeterm-fuzz 0.1.0 (", "", ""},
        ProgramCase{"bench_version", "bridgeterm-bench", {"-V"}, 0, "bridgeterm-bench 0.1.0 (", "", ""},
        // bridgeterm-svd took any word for its file: --version and --bogus
        // were written as files of those names.
        ProgramCase{"svd_version", "bridgeterm-svd", {"--version"}, 0, "bridgeterm-svd 0.1.0 (", "", ""},
        ProgramCase{
            "fuzz_help", "bridgeterm-fuzz", {"--help"}, 0, "usage: bridgeterm-fuzz [OPTIONS] [IMAGE.elf]\n", "", ""},
        ProgramCase{"bench_help", "bridgeterm-bench", {"-h"}, 0, "usage: bridgeterm-bench [OPTIONS]\n", "", ""},
        ProgramCase{"svd_help", "bridgeterm-svd", {"--help"}, 0, "usage: bridgeterm-svd [OPTIONS] [FILE]\n", "", ""},
        ProgramCase{"svd_unknown_option",
                    "bridgeterm-svd",
                    {"--bogus"},
                    2,
                    "",
                    "bridgeterm-svd: unknown option --bogus (see --help)",
                    ""},
        ProgramCase{"svd_two_files",
                    "bridgeterm-svd",
                    {"a.svd", "b.svd"},
                    2,
                    "",
                    "bridgeterm-svd: one argument too many: 'b.svd' (see --help)",
                    ""},
        // A file named like an option, where no option can be: after "--".
        ProgramCase{"svd_after_double_dash", "bridgeterm-svd", {"--", "--odd.svd"}, 0, "", "", "--odd.svd"},
        ProgramCase{"svd_file", "bridgeterm-svd", {"chip.svd"}, 0, "", "", "chip.svd"},
        ProgramCase{"sim_vcd_value_forgotten",
                    "bridgeterm-sim",
                    {"--vcd", "--stats"},
                    2,
                    "",
                    "bridgeterm-sim: --vcd needs a file name, not '--stats', " + kLooksLikeAnOption +
                        "--stats for a file of that name (see --help)",
                    ""},
        ProgramCase{"fuzz_out_value_forgotten",
                    "bridgeterm-fuzz",
                    {"--out", "--cases", "1"},
                    2,
                    "",
                    "bridgeterm-fuzz: --out needs a file name, not '--cases', " + kLooksLikeAnOption +
                        "--cases for a file of that name (see --help)",
                    ""},
        ProgramCase{"bench_out_value_forgotten",
                    "bridgeterm-bench",
                    {"--out", "--check"},
                    2,
                    "",
                    "bridgeterm-bench: --out needs a file name, not '--check', " + kLooksLikeAnOption +
                        "--check for a file of that name (see --help)",
                    ""},
        // ./-x names such a file.
        ProgramCase{
            "sim_vcd_dot_slash", "bridgeterm-sim", {"--vcd", "./--stats", "--run-for", "0.01"}, 0, "", "", "--stats"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
