// How fast the console fuzzer runs its cases on one core: one process, one
// board booted once, the cases of a fixed seed one after the other, each
// restored from the snapshot and checked by every oracle, as a worker of
// bridgeterm-fuzz runs them.  And where a case's time goes: the restore and
// the checks with nothing typed, a line typed at a person's pace, the help
// text, and a case typed ahead (which starts where the receiver is set up,
// follows the firmware's recorded divider search and carries the banner).
#include <cstdio>
#include <vector>

#include "bench.h"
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
}

}  // namespace bench
