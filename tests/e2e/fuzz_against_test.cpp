// Holding one image against another (bridgeterm-fuzz --against): two
// identical images do the same in every case; an image with one message
// changed gives one finding, named after the command that prints it,
// minimised, with a replay for each image that shows each one's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "campaign.h"
#include "child_process.h"
#include "sim_program.h"
#include "temp_dir.h"

namespace {

std::string image() {
  if (const char* env = std::getenv("BRIDGETERM_ELF"); env != nullptr && *env != '\0') return env;
  return BRIDGETERM_ELF;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

TEST(FuzzAgainst, IdenticalImagesDoTheSameInEveryCase) {
  const fwtest::TempDir dir;
  const std::string out = dir.file("findings");
  const fwtest::Outcome r = fwtest::run_process(
      {BRIDGETERM_FUZZ, "--cases", "400", "--seed", "5", "--jobs", "2", "--out", out, "--against", image(), image()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("400 cases"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing found: the images did the same"), std::string::npos) << r.out;
}

TEST(FuzzAgainst, OneChangedMessageIsOneFindingOfItsCommand) {
  const fwtest::TempDir dir;
  const std::string out = dir.file("findings");
  fuzz::CampaignOptions o;
  o.image = REV_CHANGED_ELF;
  o.against = image();
  o.cases = 600;
  o.seed = 5;
  o.jobs = 2;
  o.out_dir = out;
  o.sim_program = BRIDGETERM_SIM;
  o.fuzz_program = BRIDGETERM_FUZZ;
  const fuzz::CampaignResult r = fuzz::run_campaign(o);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.findings.size(), 1u) << r.findings[0].finding.signature << "\n" << r.findings[1].finding.signature;
  const fuzz::FindingReport& f = r.findings[0];
  EXPECT_EQ(f.finding.kind, "differs");
  EXPECT_EQ(f.finding.signature, "differs: \"rev\"");
  EXPECT_GT(f.count, 5u);  // every case that types "rev"
  EXPECT_EQ(f.minimal.input, "rev\r");
  EXPECT_NE(f.details.find("console: \"rev\\r\\n>0x2121: 0x21 , 0x21"), std::string::npos) << f.details;

  // A replay for each image, each showing that image's answer.
  ASSERT_EQ(f.replays.size(), 2u);
  const std::string answers[] = {"0x2121: 0x21 , 0x21\r\n>", "0x2121, 0x21 , 0x21\r\n>"};
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> argv = words(f.replays[static_cast<size_t>(i)]);
    EXPECT_EQ(argv.back(), std::filesystem::absolute(i == 0 ? o.image : o.against).string());
    const fwtest::Outcome sim = fwtest::run_process(argv);
    EXPECT_EQ(sim.status, 0) << sim.err;
    EXPECT_NE(sim.out.find(">rev\r\n>" + answers[i]), std::string::npos) << sim.out;
  }
  // The report's comparison line runs the case on both and finds it again.
  const std::string report = fwtest::read_file(f.report_file);
  const size_t at = report.find("compare:   ");
  ASSERT_NE(at, std::string::npos) << report;
  const fwtest::Outcome again = fwtest::run_process(words(report.substr(at + 11, report.find('\n', at) - at - 11)));
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_NE(again.out.find("found: differs: \"rev\\r\" (line 1): console:"), std::string::npos) << again.out;
}

}  // namespace
