// How the host runs the board changes nothing the firmware does: the same
// input gives the same console output, the same trace (every register
// access, pin, frame and console character at the same picosecond), the
// same waveform and the same cycle and instruction counts, run flat out or
// paced to the wall clock (other slices, other points where the host
// stops the core), traced or not.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "firmware_board.h"
#include "sim_program.h"

namespace {

using fwtest::lines_matching;
using fwtest::Outcome;
using fwtest::printable;
using fwtest::read_file;
using fwtest::run_sim;
using fwtest::TempDir;

const std::string kElf = BRIDGETERM_ELF;

// Console, pins, a PWM output and SPI frames.
const std::string kInput = "rev\\rdis 1 1\\rpwm 1 25 2000\\rdia\\r";

struct HostRun {
  const char* name;
  bool realtime;
  bool traced;  // every category to a file, and a waveform
};

struct Seen {
  std::string console;
  std::vector<std::string> figures;  // --stats without the wall-clock lines
  std::string trace, vcd;
};

Seen run(const HostRun& h) {
  std::vector<std::string> args{"--input", kInput, "--stats"};
  const TempDir dir;
  const std::string trace = dir.file("run.trace");
  const std::string vcd = dir.file("run.vcd");
  if (h.realtime) args.push_back("--realtime");
  if (h.traced) args.insert(args.end(), {"--trace", "all", "--trace-file", trace, "--vcd", vcd});
  args.push_back(kElf);
  const Outcome r = run_sim(args);
  EXPECT_EQ(r.status, 0) << h.name << ": " << r.err;
  Seen s{r.out, lines_matching(r.err, "^  (simulated time|core cycles|instructions|stack peak|heap break|faults) "), "",
         ""};
  if (h.traced) {
    s.trace = read_file(trace);
    s.vcd = read_file(vcd);
  }
  return s;
}

TEST(SimDeterminism, FlatOutOrRealTimeTracedOrNotTheFirmwareDoesTheSame) {
  const std::vector<HostRun> runs{{"flat_out", false, false},
                                  {"flat_out_traced", false, true},
                                  {"realtime", true, false},
                                  {"realtime_traced", true, true}};
  std::vector<Seen> seen;
  for (const HostRun& h : runs) seen.push_back(run(h));
  const Seen& first = seen.front();
  ASSERT_EQ(first.figures.size(), 6u);
  EXPECT_TRUE(first.console.rfind(std::string(fwtest::kBanner), 0) == 0) << printable(first.console);
  const Seen* traced = nullptr;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(printable(seen[i].console), printable(first.console)) << runs[i].name;
    EXPECT_EQ(seen[i].figures, first.figures) << runs[i].name;
    if (!runs[i].traced) continue;
    if (!traced) {
      traced = &seen[i];
      ASSERT_FALSE(lines_matching(traced->trace, R"(\] mmio: )").empty());
      ASSERT_FALSE(lines_matching(traced->trace, R"(\] spi: tx=)").empty());
      continue;
    }
    // The first line that differs, rather than two whole traces.
    const auto a = fwtest::lines_of(traced->trace), b = fwtest::lines_of(seen[i].trace);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_TRUE(at == a.size() && at == b.size())
        << runs[i].name << ": the trace differs at line " << at + 1 << ": \"" << (at < a.size() ? a[at] : "(end)")
        << "\" flat out, \"" << (at < b.size() ? b[at] : "(end)") << "\" here";
    EXPECT_TRUE(seen[i].vcd == traced->vcd) << runs[i].name << ": the waveform differs";
  }
}

}  // namespace
