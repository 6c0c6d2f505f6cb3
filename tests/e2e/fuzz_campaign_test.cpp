// Fuzz campaigns: a fault in the image is found, minimised and written as
// a reproducer; the same seed finds the same whatever the number of jobs,
// and shards run apart and merged find what the whole campaign does; the
// minimiser keeps what the failure needs and nothing else; Ctrl-C ends a
// campaign with the summary of what ran.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "campaign.h"
#include "child_process.h"
#include "merge.h"
#include "minimise.h"
#include "temp_dir.h"

namespace {

std::string image() {
  if (const char* env = std::getenv("BRIDGETERM_ELF"); env != nullptr && *env != '\0') return env;
  return BRIDGETERM_ELF;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// It fails while the input holds an 'x' with a 'y' after it and channel
// 1's device reports 0xD3: what it keeps is exactly that.
TEST(FuzzMinimise, KeepsWhatTheFailureNeedsAndNothingElse) {
  fuzz::Case big;
  big.input = "dis 1 1\rabxcd\ryy\rpwm 1 2 3\rz\r";
  big.char_delay_ms = 3;
  big.wait_prompt = false;
  big.diag = {0xD3, 0x5F};
  big.rev = {0x35, std::nullopt};
  const auto fails = [](const fuzz::Case& c) {
    const size_t x = c.input.find('x');
    return x != std::string::npos && c.input.find('y', x) != std::string::npos && c.diag[0] == 0xD3;
  };
  ASSERT_TRUE(fails(big));
  const fuzz::Minimised m = fuzz::minimise(big, fails);
  EXPECT_EQ(m.smallest.input, "xy");
  EXPECT_EQ(m.smallest.diag[0], 0xD3);
  fuzz::Case plain;
  plain.input = "xy";
  plain.diag[0] = 0xD3;
  EXPECT_EQ(m.smallest, plain) << "char delay " << m.smallest.char_delay_ms;
  EXPECT_LT(m.tries, 200u);
  // With too small a budget it stops, still failing.
  const fuzz::Minimised cut = fuzz::minimise(big, fails, 3);
  EXPECT_EQ(cut.tries, 3u);
  EXPECT_TRUE(fails(cut.smallest));
}

// An undefined instruction at the start of show_revision.
void break_rev(sim::Board& b) { b.write32(*b.symbol("show_revision"), 0xDEFEDEFE); }

fuzz::CampaignOptions campaign(const std::string& out, unsigned jobs) {
  fuzz::CampaignOptions o;
  o.image = image();
  o.cases = 240;
  o.seed = 11;
  o.jobs = jobs;
  o.out_dir = out;
  o.sim_program = BRIDGETERM_SIM;
  o.prepare = break_rev;
  return o;
}

TEST(FuzzCampaign, FindsMinimisesAndWritesTheReproducer) {
  const fwtest::TempDir dir;
  const std::string out = dir.file("findings");
  const fuzz::CampaignResult r = fuzz::run_campaign(campaign(out, 1));
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.cases, 240u);
  ASSERT_EQ(r.findings.size(), 1u) << r.findings[0].finding.what;
  const fuzz::FindingReport& f = r.findings[0];
  EXPECT_EQ(f.finding.signature, "fault: HardFault (undefined instruction) in show_revision");
  EXPECT_GT(f.count, 1u);
  // "rev" and a line end: all the fault needs.
  EXPECT_EQ(f.minimal.input.substr(0, 3), "rev");
  EXPECT_EQ(f.minimal.input.size(), 4u) << f.minimal.input;
  EXPECT_EQ(slurp(f.input_file), f.minimal.input);
  const std::string report = slurp(f.report_file);
  EXPECT_NE(report.find("finding:   fault: HardFault (undefined instruction) at 0x"), std::string::npos) << report;
  EXPECT_NE(report.find("replay:    " + std::string(BRIDGETERM_SIM) + " --input-file " + f.input_file),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("fault:"), std::string::npos);  // the board's fault report
  EXPECT_NE(f.replay.find("--char-delay"), std::string::npos);
}

// Case i of a seed is the same whoever runs it: two jobs find the same
// finding at the same first case, minimised alike, and run every case.
TEST(FuzzCampaign, SameSeedSameFindingsWhateverTheJobs) {
  const fwtest::TempDir dir;
  const std::string out1 = dir.file("one_job");
  const std::string out3 = dir.file("three_jobs");
  const fuzz::CampaignResult one = fuzz::run_campaign(campaign(out1, 1));
  const fuzz::CampaignResult three = fuzz::run_campaign(campaign(out3, 3));
  ASSERT_TRUE(three.error.empty()) << three.error;
  EXPECT_EQ(three.cases, one.cases);
  EXPECT_EQ(three.lost_input, one.lost_input);
  ASSERT_EQ(three.findings.size(), one.findings.size());
  for (size_t i = 0; i < one.findings.size(); ++i) {
    EXPECT_EQ(three.findings[i].finding.signature, one.findings[i].finding.signature);
    EXPECT_EQ(three.findings[i].index, one.findings[i].index);
    EXPECT_EQ(three.findings[i].count, one.findings[i].count);
    EXPECT_TRUE(three.findings[i].minimal == one.findings[i].minimal);
    EXPECT_EQ(slurp(three.findings[i].input_file), slurp(one.findings[i].input_file));
  }
}

// The cases split into three shards, each run with its own number of jobs
// and merged: what the whole campaign in one place finds, first cases,
// counts, minimal cases and reproducers alike.
TEST(FuzzShards, MergedShardsAreTheWholeCampaign) {
  const fwtest::TempDir dir;
  const std::string root = dir.path();
  const fuzz::CampaignResult whole = fuzz::run_campaign(campaign(root + "/whole", 1));
  ASSERT_TRUE(whole.error.empty()) << whole.error;
  std::vector<std::string> dirs;
  const unsigned jobs[] = {2, 1, 3};
  for (unsigned k = 1; k <= 3; ++k) {
    fuzz::CampaignOptions o = campaign(root + "/shard" + std::to_string(k), jobs[k - 1]);
    o.shard = k;
    o.shards = 3;
    const fuzz::CampaignResult r = fuzz::run_campaign(o);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.cases, 80u);
    for (const fuzz::FindingReport& f : r.findings) EXPECT_EQ(f.index % 3, k - 1);
    dirs.push_back(o.out_dir);
  }
  fuzz::MergeResult m;
  std::string error;
  const std::string merged = root + "/merged";
  ASSERT_TRUE(fuzz::merge_campaigns(dirs, merged, &m, &error)) << error;
  const fuzz::CampaignResult& r = m.index.result;
  EXPECT_EQ(m.index.shards_done, (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(r.cases, whole.cases);
  EXPECT_EQ(r.lost_input, whole.lost_input);
  ASSERT_EQ(r.findings.size(), whole.findings.size());
  ASSERT_FALSE(r.findings.empty());
  for (size_t i = 0; i < r.findings.size(); ++i) {
    const fuzz::FindingReport &a = r.findings[i], &b = whole.findings[i];
    EXPECT_EQ(a.finding.signature, b.finding.signature);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.count, b.count);
    EXPECT_TRUE(a.minimal == b.minimal);
    EXPECT_EQ(slurp(a.input_file), slurp(b.input_file));
    EXPECT_EQ(std::filesystem::path(a.input_file).parent_path(), std::filesystem::absolute(merged));
    EXPECT_NE(slurp(a.report_file).find("replay:    " + a.replay), std::string::npos);
  }
}

// Directories that are not shards of one campaign are refused, naming the
// one at fault.
TEST(FuzzShards, MergeRefusesWhatIsNotOneCampaign) {
  const fwtest::TempDir dir;
  const std::string root = dir.path();
  const auto shard = [&](const std::string& name, unsigned k, uint64_t seed, bool guided = false) {
    fuzz::CampaignOptions o = campaign(root + "/" + name, 1);
    o.cases = 6;
    o.seed = seed;
    o.shard = k;
    o.shards = 2;
    o.guided = guided;
    o.prepare = {};
    EXPECT_TRUE(fuzz::run_campaign(o).error.empty());
    return o.out_dir;
  };
  const std::string one = shard("one", 1, 11), two = shard("two", 2, 11), again = shard("again", 2, 11),
                    other = shard("other", 2, 12), guided = shard("guided", 2, 11, true),
                    corrupt = shard("corrupt", 2, 11);
  std::ofstream(corrupt + "/findings.json", std::ios::trunc) << "{\"campaign\": {}, \"totals\": {}, \"findings\": []}";
  const struct {
    std::vector<std::string> dirs;
    std::string message;
  } refused[] = {
      {{one, two, again}, "shard 2/2 is in both " + two + " and " + again},
      {{one, other}, other + ": not a shard of the campaign in " + one + ": another seed"},
      {{one, guided}, guided + ": not a shard of the campaign in " + one + ": another kind of cases"},
      {{one, corrupt}, corrupt + "/findings.json: not a campaign's index: no \"image\""},
      {{one, root + "/none"}, root + "/none/findings.json: cannot read it"},
  };
  for (const auto& x : refused) {
    fuzz::MergeResult m;
    std::string error;
    EXPECT_FALSE(fuzz::merge_campaigns(x.dirs, root + "/merged", &m, &error)) << x.message;
    EXPECT_EQ(error.rfind(x.message, 0), 0u) << error;
  }
  fuzz::MergeResult m;
  std::string error;
  EXPECT_TRUE(fuzz::merge_campaigns({one, two}, root + "/merged", &m, &error)) << error;
  EXPECT_EQ(m.index.result.cases, 6u);
}

// A copy of the image with an undefined instruction at the start of
// show_revision, patched in the file at the segment that loads there.
std::string broken_image(const fwtest::TempDir& dir) {
  std::string elf = slurp(image());
  const auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(elf[at]) | static_cast<uint8_t>(elf[at + 1]) << 8);
  };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  sim::Board b;
  EXPECT_TRUE(b.load_elf(image()));
  const uint32_t at = *b.symbol("show_revision");
  const uint32_t phoff = u32(0x1C), phentsize = u16(0x2A), phnum = u16(0x2C);
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = phoff + i * phentsize;
    const uint32_t type = u32(ph), offset = u32(ph + 4), paddr = u32(ph + 12), filesz = u32(ph + 16);
    if (type == 1 && at >= paddr && at - paddr + 4 <= filesz)
      for (int k = 0; k < 4; ++k) elf[offset + (at - paddr) + k] = static_cast<char>(k % 2 ? 0xDE : 0xFE);
  }
  const std::string path = dir.file("broken.elf");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << elf;
  return path;
}

// End to end, as a user goes: the program finds the fault in the broken
// image (status 1), and the replay line it prints makes bridgeterm-sim
// fault at the same instruction at the same simulated moment (status 3).
TEST(FuzzProgram, ReproducerReplaysTheFaultInBridgetermSim) {
  const fwtest::TempDir dir;
  const std::string broken = broken_image(dir);
  const std::string out = dir.file("findings");
  const fwtest::Outcome found = fwtest::run_process({BRIDGETERM_FUZZ, "--cases", "200", "--seed", "11", "--jobs", "2",
                                                     "--out", out, "--sim", BRIDGETERM_SIM, broken});
  ASSERT_EQ(found.status, 1) << found.out << found.err;
  const size_t r = found.out.rfind("replay: ");
  ASSERT_NE(r, std::string::npos) << found.out;
  std::istringstream words(found.out.substr(r + 8, found.out.find('\n', r) - r - 8));
  std::vector<std::string> argv;
  for (std::string w; words >> w;) argv.push_back(w);
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], BRIDGETERM_SIM);
  EXPECT_EQ(argv[1], "--input-file");
  EXPECT_EQ(argv.back(), std::filesystem::absolute(broken).string());
  const fwtest::Outcome replay = fwtest::run_process(argv);
  EXPECT_EQ(replay.status, 3) << replay.err;
  const std::string report = slurp(argv[2].substr(0, argv[2].size() - 6) + ".txt");
  const size_t at = report.find("at:        ");
  ASSERT_NE(at, std::string::npos) << report;
  const std::string when = report.substr(at + 11, report.find(" s of", at) - at - 11);  // "0.085076"
  EXPECT_NE(replay.err.find("] fault: HardFault at 0x"), std::string::npos) << replay.err;
  EXPECT_NE(replay.err.find(when + "] fault: HardFault at"), std::string::npos) << when << "\n" << replay.err;
  EXPECT_NE(replay.err.find("<show_revision> (undefined instruction)"), std::string::npos) << replay.err;
}

// The program: a clean image gives status 0 and "nothing found"; a bad
// value is a usage error (status 2) that names the option.
TEST(FuzzProgram, StatusAndUsage) {
  const fwtest::TempDir dir;
  const std::string out = dir.file("findings");
  const fwtest::Outcome clean =
      fwtest::run_process({BRIDGETERM_FUZZ, "--cases", "60", "--seed", "3", "--jobs", "2", "--out", out, image()});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  EXPECT_NE(clean.out.find("60 cases"), std::string::npos) << clean.out;
  EXPECT_NE(clean.out.find("nothing found"), std::string::npos) << clean.out;
  EXPECT_NE(clean.err.find("seed 3"), std::string::npos) << clean.err;

  for (const char* bad :
       {"--jobs=0", "--cases=x", "--seed=-1", "--cases=0", "--shard=0/3", "--shard=4/3", "--shard=2"}) {
    const fwtest::Outcome r = fwtest::run_process({BRIDGETERM_FUZZ, bad, image()});
    EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
    const std::string name = std::string(bad).substr(0, std::string(bad).find('='));
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  const fwtest::Outcome none = fwtest::run_process({BRIDGETERM_FUZZ, "--cases", "1", "/nonexistent.elf"});
  EXPECT_EQ(none.status, 2) << none.err;
  const fwtest::Outcome no_shard = fwtest::run_process({BRIDGETERM_FUZZ, "--merge", out + "/none", "--out", out});
  EXPECT_EQ(no_shard.status, 2) << no_shard.err;
  EXPECT_NE(no_shard.err.find(out + "/none/findings.json: cannot read it"), std::string::npos) << no_shard.err;
  const fwtest::Outcome no_case = fwtest::run_process({BRIDGETERM_FUZZ, "--replay", out + "/none.case", image()});
  EXPECT_EQ(no_case.status, 2) << no_case.err;
  EXPECT_NE(no_case.err.find(out + "/none.case: cannot read it"), std::string::npos) << no_case.err;

  const fwtest::Outcome show = fwtest::run_process({BRIDGETERM_FUZZ, "--seed", "7", "--show", "3", image()});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out.rfind("case 3 of seed 7: \"", 0), 0u) << show.out;
  EXPECT_NE(show.out.find("bridgeterm-sim options: --char-delay"), std::string::npos) << show.out;
}

// --- a campaign cut short ----------------------------------------------------------------

// Ctrl-C (the signal to the whole process group, as a terminal sends it)
// or a signal to the program alone ends a campaign of a million cases
// after the cases under way: the summary of those that ran, and the
// findings with their reproducers; status 1 with a finding, 128 + the
// signal without one.
struct StopCase {
  const char* name;
  bool broken;       // the image with a fault in show_revision
  bool whole_group;  // Ctrl-C; otherwise the signal goes to the program alone
  int sig;
  const char* wait_for;  // on stderr, before the signal
  int status;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class FuzzStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(FuzzStopped, SummaryOfTheCasesThatRan) {
  const StopCase& c = GetParam();
  const fwtest::TempDir dir;
  const std::string elf = c.broken ? broken_image(dir) : image();
  const std::string out_dir = dir.file("findings"), out = dir.file("stop.out"), err = dir.file("stop.err");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);  // a job of its own, as a shell starts it
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    execl(BRIDGETERM_FUZZ, BRIDGETERM_FUZZ, "--cases", "1000000", "--seed", "11", "--jobs", "2", "--out",
          out_dir.c_str(), elf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool said = false;
  for (int i = 0; i < 6000 && !said; ++i) {
    said = slurp(err).find(c.wait_for) != std::string::npos;
    if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(said) << slurp(err);
  kill(c.whole_group ? -pid : pid, c.sig);
  int w = 0;
  const auto deadline = std::chrono::steady_clock::now() + fwtest::kChildGuard;
  while (waitpid(pid, &w, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "bridgeterm-fuzz did not end; killed";
      kill(-pid, SIGKILL);
      waitpid(pid, &w, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fwtest::decode_status(w), c.status) << slurp(err);

  const std::string summary = slurp(out);
  const size_t cases = std::strtoull(summary.c_str() + std::strlen("bridgeterm-fuzz: "), nullptr, 10);
  EXPECT_EQ(summary.rfind("bridgeterm-fuzz: ", 0), 0u) << summary;
  EXPECT_NE(summary.find("  ended early by signal " + std::to_string(c.sig) + " (" + strsignal(c.sig) +
                         "): " + std::to_string(cases) + " of 1000000 cases ran\n"),
            std::string::npos)
      << summary;
  if (c.broken) {
    EXPECT_GT(cases, 0u) << summary;  // the finding's case at least
    EXPECT_NE(summary.find("  1 finding:\n  fault: HardFault (undefined instruction)"), std::string::npos) << summary;
    // The finding's reproducer and the campaign's index, written before
    // the end.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(out_dir)) files.insert(e.path().filename().string());
    const std::string name = files.empty() ? "" : std::filesystem::path(*files.begin()).stem().string();
    EXPECT_EQ(files, (std::set<std::string>{name + ".case", name + ".input", name + ".txt", "findings.json"}));
  } else {
    EXPECT_NE(summary.find("  nothing found\n"), std::string::npos) << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FuzzStopped,
                         ::testing::Values(StopCase{"ctrl_c", false, true, SIGINT, "bridgeterm-fuzz: seed 11",
                                                    128 + SIGINT},
                                           StopCase{"sigterm_to_the_program", false, false, SIGTERM,
                                                    "bridgeterm-fuzz: seed 11", 128 + SIGTERM},
                                           StopCase{"ctrl_c_after_a_finding", true, true, SIGINT, "found at case", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
