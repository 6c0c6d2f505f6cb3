// The coverage-guided campaign (bridgeterm-fuzz --guided): on a guest that
// hides a command behind three bytes in a row it gets there, where the
// grammar in as many cases from the same seed does not; it resumes from
// the corpus it saved; a corpus entry that is not a case is refused,
// naming its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campaign.h"
#include "child_process.h"
#include "merge.h"
#include "temp_dir.h"

namespace {

// Prints a prompt, echoes, and runs hidden_command (an undefined
// instruction) after the bytes 0x1B 'Z' 0x07.
const std::string kHidden = std::string(TEST_IMAGE_DIR) + "/fuzz_hidden.elf";

fuzz::CampaignOptions on_guest(const std::string& out, bool guided) {
  fuzz::CampaignOptions o;
  o.image = kHidden;
  o.oracles = false;  // not this shell
  o.cases = 6000;
  o.seed = 5;
  o.out_dir = out;
  o.guided = guided;
  o.count_edges = true;
  o.sim_program = BRIDGETERM_SIM;
  o.fuzz_program = BRIDGETERM_FUZZ;
  return o;
}

TEST(FuzzGuided, ReachesTheCommandTheGrammarMissesInAsManyCases) {
  const fwtest::TempDir dir;
  const fuzz::CampaignResult grammar = fuzz::run_campaign(on_guest(dir.file("grammar"), false));
  const std::string out = dir.file("guided");
  const fuzz::CampaignResult guided = fuzz::run_campaign(on_guest(out, true));
  ASSERT_TRUE(grammar.error.empty() && guided.error.empty()) << grammar.error << guided.error;
  EXPECT_EQ(grammar.cases, 6000u);
  EXPECT_TRUE(grammar.findings.empty()) << grammar.findings[0].finding.signature;
  ASSERT_EQ(guided.findings.size(), 1u);
  EXPECT_EQ(guided.findings[0].finding.signature, "fault: HardFault (undefined instruction) in hidden_command");
  EXPECT_EQ(guided.findings[0].minimal.input, "\x1BZ\x07");
  EXPECT_GT(guided.edges.size(), grammar.edges.size());
  EXPECT_TRUE(std::includes(guided.edges.begin(), guided.edges.end(), grammar.edges.begin(), grammar.edges.end()));
  // Over time, up to all of them; the corpus holds the way there, trimmed:
  // the first two bytes (and the one after them that goes astray).
  ASSERT_FALSE(guided.timeline.empty());
  EXPECT_EQ(guided.timeline.back().edges, guided.edges.size());
  EXPECT_LT(guided.timeline.front().edges, guided.edges.size());
  std::vector<std::pair<std::string, fuzz::Case>> corpus;
  std::string error;
  ASSERT_TRUE(fuzz::read_corpus(out + "/corpus", &corpus, &error)) << error;
  EXPECT_EQ(corpus.size(), guided.corpus);
  EXPECT_TRUE(std::any_of(corpus.begin(), corpus.end(), [](const auto& e) {
    return e.second.input.rfind("\x1BZ", 0) == 0 && e.second.input.size() <= 3;
  }));
}

// A campaign resumed from the corpus has its edges from the start: the
// entries run first reach all that the first campaign reached, the hidden
// command among them, with one new case.
TEST(FuzzGuided, ResumesFromItsCorpus) {
  const fwtest::TempDir dir;
  const std::string first_out = dir.file("first");
  const fuzz::CampaignResult first = fuzz::run_campaign(on_guest(first_out, true));
  ASSERT_EQ(first.findings.size(), 1u);
  fuzz::CampaignOptions again = on_guest(dir.file("again"), true);
  again.corpus_dir = first_out + "/corpus";
  again.cases = 1;
  again.seed = 99;
  const fuzz::CampaignResult resumed = fuzz::run_campaign(again);
  ASSERT_TRUE(resumed.error.empty()) << resumed.error;
  EXPECT_TRUE(std::includes(resumed.edges.begin(), resumed.edges.end(), first.edges.begin(), first.edges.end()));
  ASSERT_EQ(resumed.findings.size(), 1u);
  EXPECT_EQ(resumed.findings[0].finding.signature, first.findings[0].finding.signature);
}

TEST(FuzzGuided, ACorpusEntryThatIsNoCaseIsRefusedNamingIt) {
  const fwtest::TempDir dir;
  const std::string corpus = dir.file("corpus");
  std::filesystem::create_directories(corpus);
  std::ofstream(corpus + "/good.case") << R"({"input": "rev\r"})";
  std::ofstream(corpus + "/bad.case") << R"({"input": 5})";
  const fwtest::Outcome r = fwtest::run_process(
      {BRIDGETERM_FUZZ, "--guided", "--corpus", corpus, "--cases", "10", "--out", corpus + "/..", BRIDGETERM_ELF});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(corpus + "/bad.case: not a fuzz case: \"input\" needs a string"), std::string::npos) << r.err;
}

}  // namespace
