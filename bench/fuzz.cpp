// How fast the console fuzzer runs its cases on one core: one process, one
// board booted once, the cases of a fixed seed one after the other, each
// restored from the snapshot and checked by every oracle, as a worker of
// bridgeterm-fuzz runs them.  And where a case's time goes: the restore and
// the checks with nothing typed, a line typed at a person's pace, the help
// text, and a case typed ahead (which starts where the receiver is set up,
// follows the firmware's recorded divider search and carries the banner).
//
// Then how far the fuzzer gets into the image's code: the edges the
// grammar's cases reach in a minute on one core, and those the
// coverage-guided mode reaches in a minute from the same seed, and how
// many of the grammar's it misses.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <vector>

#include "bench.h"
#include "campaign.h"
#include "case_runner.h"
#include "fuzz_case.h"

namespace bench {
namespace {

constexpr uint64_t kSeed = 1;
constexpr uint64_t kCases = 2000;

// Wall microseconds per run of `c`, the best of a few rounds of `n`.
double per_case_us(fuzz::CaseRunner& runner, const fuzz::Case& c, int n) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) runner.run(c);
    best = std::min(best, seconds_since(t0) / n * 1e6);
  }
  return best;
}

// A campaign of `seconds` on one core from kSeed, its edges counted.
fuzz::CampaignResult edge_campaign(const Options& o, bool guided, double seconds) {
  fuzz::CampaignOptions c;
  c.image = o.elf;
  c.seed = kSeed;
  c.cases = uint64_t{1} << 40;
  c.max_seconds = seconds;
  c.guided = guided;
  c.count_edges = true;
  c.out_dir = (std::filesystem::temp_directory_path() /
               ("bridgeterm-bench-fuzz-" + std::string(guided ? "guided-" : "grammar-") + std::to_string(getpid())))
                  .string();
  std::filesystem::remove_all(c.out_dir);
  fuzz::CampaignResult result = fuzz::run_campaign(c);
  std::filesystem::remove_all(c.out_dir);
  return result;
}

void measure_edges(const Options& o, Report& r) {
  const double seconds = o.fuzz_seconds;
  const fuzz::CampaignResult grammar = edge_campaign(o, false, seconds);
  const fuzz::CampaignResult guided = edge_campaign(o, true, seconds);
  std::vector<uint32_t> missed;
  std::set_difference(grammar.edges.begin(), grammar.edges.end(), guided.edges.begin(), guided.edges.end(),
                      std::back_inserter(missed));
  char key[64], how[400];
  const std::string s = std::to_string(static_cast<long>(seconds)) + "s";
  std::snprintf(how, sizeof how,
                "edges of the image's code (the core's edge map of 2^16 entries, the boot's included) that the grammar "
                "fuzzer's cases of seed %llu reach in %.0f s of wall time on one core (%llu cases)",
                static_cast<unsigned long long>(kSeed), seconds, static_cast<unsigned long long>(grammar.cases));
  std::snprintf(key, sizeof key, "fuzz_edges_%s_grammar", s.c_str());
  r.add(key, static_cast<double>(grammar.edges.size()), "edges", how);
  std::snprintf(how, sizeof how,
                "the same for the coverage-guided mode from the same seed, run after it (%llu cases, %llu corpus "
                "entries); target: more than the grammar's",
                static_cast<unsigned long long>(guided.cases), static_cast<unsigned long long>(guided.corpus));
  std::snprintf(key, sizeof key, "fuzz_edges_%s_guided", s.c_str());
  r.add_target(key, static_cast<double>(guided.edges.size()), "edges", static_cast<double>(grammar.edges.size() + 1),
               true, how);
  std::snprintf(key, sizeof key, "fuzz_edges_%s_grammar_missed_by_guided", s.c_str());
  r.add_target(key, static_cast<double>(missed.size()), "edges", 0, false,
               "edges the grammar fuzzer reached and the coverage-guided mode did not, in the two runs above");
  for (const auto& [name, c] : {std::pair{"grammar", &grammar}, std::pair{"guided", &guided}}) {
    std::snprintf(key, sizeof key, "fuzz_edges_%s_%s_cases", s.c_str(), name);
    r.detail(key, static_cast<double>(c->cases));
    // When each reached its last edge.
    std::snprintf(key, sizeof key, "fuzz_edges_%s_%s_last_at_s", s.c_str(), name);
    r.detail(
        key, c->timeline.empty() ? 0.0 : [&] {
          double at = 0;
          for (size_t i = 1; i < c->timeline.size(); ++i)
            if (c->timeline[i].edges != c->timeline[i - 1].edges) at = c->timeline[i].seconds;
          return at;
        }());
  }
}

}  // namespace

void measure_fuzz(const Options& o, Report& r) {
  fuzz::CaseRunner runner(o.elf);
  std::vector<double> rates;
  double simulated = 0;
  uint64_t typed_ahead = 0;
  for (int k = 0; k < o.repeats; ++k) {
    simulated = 0;
    typed_ahead = 0;
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < kCases; ++i) {
      const fuzz::Case c = fuzz::generate(kSeed, i);
      simulated += sim::to_seconds(runner.run(c).simulated);
      typed_ahead += !c.wait_prompt;
    }
    rates.push_back(static_cast<double>(kCases) / seconds_since(t0));
  }
  char how[220];
  std::snprintf(how, sizeof how,
                "cases 0-%llu of seed %llu in one process (one core), each restored from the snapshot and checked "
                "by every oracle: cases / wall s, median of %d",
                static_cast<unsigned long long>(kCases - 1), static_cast<unsigned long long>(kSeed), o.repeats);
  r.add_target("fuzz_cases_per_s", median(rates), "cases/s", 2000, true, how);
  r.detail("fuzz_simulated_ms_per_case", simulated / kCases * 1e3);
  r.detail("fuzz_typed_ahead_share", static_cast<double>(typed_ahead) / kCases);

  fuzz::Case nothing;
  nothing.input = "";
  fuzz::Case line;
  line.input = "pwm 1 50 1000\r";
  fuzz::Case help;
  help.input = "help\r";
  fuzz::Case ahead = line;
  ahead.wait_prompt = false;
  const double nothing_us = per_case_us(runner, nothing, 200);
  const double line_us = per_case_us(runner, line, 100);
  const double help_us = per_case_us(runner, help, 10);
  const double ahead_us = per_case_us(runner, ahead, 50);
  r.detail("fuzz_case_us_nothing_typed", nothing_us);
  r.detail("fuzz_case_us_pwm_line", line_us);
  r.detail("fuzz_case_us_help", help_us);
  r.detail("fuzz_case_us_pwm_line_typed_ahead", ahead_us);
  char note[800];
  std::snprintf(note, sizeof note,
                "fuzz: a case with nothing typed (restore, failures injected, every check) takes %.0f us; "
                "\"pwm 1 50 1000\" typed at 15 ms a key %.0f us, typed ahead from the receiver's set-up (with the "
                "banner) %.0f us; \"help\" %.0f us. The time goes into the board's events (a character the board "
                "sends is two, every level change of a character typed and on the SPI bus one); a case typed ahead "
                "follows the firmware's divider search from a recording instead of computing it again, so a case "
                "costs about what its characters in and out cost, not what it computes.",
                nothing_us, line_us, ahead_us, help_us);
  r.note(note);
  measure_edges(o, r);
}

}  // namespace bench
