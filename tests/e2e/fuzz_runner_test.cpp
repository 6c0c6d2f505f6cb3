// The fuzzer's cases on the real image: each oracle catches the fault it
// is there for (in an image patched to have it), known-good lines pass, and
// a case runs exactly as bridgeterm-sim replays its reproducer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "firmware_board.h"
#include "fuzz_case.h"
#include "temp_dir.h"

namespace {

using fuzz::Case;
using fuzz::CaseRunner;

// The image under test: BRIDGETERM_ELF from the environment, as the
// firmware suites take it, else the build's.
std::string image() {
  if (const char* env = std::getenv("BRIDGETERM_ELF"); env != nullptr && *env != '\0') return env;
  return BRIDGETERM_ELF;
}

Case line(std::string input, unsigned delay = 15, bool wait = true) {
  Case c;
  c.input = std::move(input);
  c.char_delay_ms = delay;
  c.wait_prompt = wait;
  return c;
}

uint32_t symbol(sim::Board& b, const char* name) {
  const auto a = b.symbol(name);
  EXPECT_TRUE(a.has_value()) << name;
  return a.value_or(0);
}

// Changes to the image, each a fault of the kind one oracle is for.
struct Patch {
  const char* name;
  std::function<void(sim::Board&)> apply;
  Case input;
  const char* kind;       // what the fuzzer must find
  const char* signature;  // the start of the finding's signature
};

std::vector<Patch> patches() {
  return {
      // An undefined instruction (UDF) at the start of show_revision.
      {"UndefinedInstruction", [](sim::Board& b) { b.write32(symbol(b, "show_revision"), 0xDEFEDEFE); }, line("rev\r"),
       "fault", "fault: HardFault (undefined instruction) in show_revision"},
      // show_control spins between two branches (no loop the core can call
      // idle or endless): the answer never comes.
      {"AnswerNeverEnds", [](sim::Board& b) { b.write32(symbol(b, "show_control"), 0xE7FDE7FF); },  // b .+2; b .-2
       line("ctrl\r"), "no-prompt", "no-prompt: \"ctrl\""},
      // "unknown command" misspelt in the image's read-only data.
      {"AnswerTextChanged",
       [](sim::Board& b) {
         const std::vector<uint8_t> flash = b.read_bytes(0x10001000, 0xF000);
         const std::string text(flash.begin(), flash.end());
         const size_t at = text.find("unknown command\r\n>");
         ASSERT_NE(at, std::string::npos);
         b.write8(0x10001000 + static_cast<uint32_t>(at) + 9, 'x');  // "unknown cxmmand"
       },
       line("xyz\r"), "answer", "answer: \"xyz\""},
      // reset_diagnosis stores into the veneer block:
      //   movs r0, #1; lsls r0, r0, #29; str r0, [r0, #16]; bx lr
      {"WriteIntoTheVeneers",
       [](sim::Board& b) {
         const uint32_t f = symbol(b, "reset_diagnosis");
         b.write32(f, 0x07402001);
         b.write32(f + 4, 0x47706100);
       },
       line("res\r"), "write", "write: veneer block"},
      // The stack's bottom word written (as a stack that ran out would).
      {"StackAtItsBottom", [](sim::Board& b) { b.write32(symbol(b, "VeneerEnd"), 0); }, line("rev\r"), "stack",
       "stack"},
  };
}

class FuzzOracle : public ::testing::TestWithParam<Patch> {};

TEST_P(FuzzOracle, FindsTheFaultItIsFor) {
  const Patch& p = GetParam();
  CaseRunner clean(image());
  const fuzz::Outcome before = clean.run(p.input);
  ASSERT_FALSE(before.finding) << before.finding->what;

  CaseRunner runner(image(), p.apply);
  const fuzz::Outcome out = runner.run(p.input);
  ASSERT_TRUE(out.finding) << "console: " << fwtest::printable(out.console);
  EXPECT_EQ(out.finding->kind, p.kind) << out.finding->what;
  EXPECT_EQ(out.finding->signature.rfind(p.signature, 0), 0u) << out.finding->signature;
  // The same again from the snapshot.
  const fuzz::Outcome again = runner.run(p.input);
  ASSERT_TRUE(again.finding);
  EXPECT_EQ(again.finding->signature, out.finding->signature);
  EXPECT_EQ(again.console, out.console);
}

INSTANTIATE_TEST_SUITE_P(Patches, FuzzOracle, ::testing::ValuesIn(patches()),
                         [](const auto& p) { return std::string(p.param.name); });

// Lines whose answers the shell has to get right, typed in every way the
// fuzzer types: none of them is a finding.
struct Good {
  const char* name;
  Case c;
};

Case with(Case c, const std::function<void(Case&)>& f) {
  f(c);
  return c;
}

TEST(FuzzCleanImage, KnownGoodLinesAreNoFinding) {
  const Good cases[] = {
      {"PinCommands", line("dis 1 1\rdir 2 0\rf 1\re 2\r")},
      {"PwmPastItsLimits", line("pwm 1 -5 -5\rpwm 2 101 30001\rpwm 1 100 30000\rpwm 3 50 1000\r")},
      {"LineOverflow", line(std::string(25, 'a') + "\r")},
      {"BackspacesOnAnEmptyLine", line("\b\b\b\r")},
      {"SpiNonHex", line("spi 2G2A\rs 2a2a\rspi 2A2\r")},
      {"UnderVoltageReported", with(line("dia\rres\rdia\r"), [](Case& c) { c.diag[1] = 0xD3; })},
      {"OtherRevision", with(line("rev\r"), [](Case& c) { c.rev[0] = 0x35; })},
      {"NoDevices", with(line("dia\rctrl\rsen 1 1\r"), [](Case& c) { c.bridges = false; })},
      {"ControlReadModifyWrite", line("sen 2 1\rsin 1 1\rctrl\roldis 1\r")},
      {"Help", line("?\r")},
      {"CrLfAndNulAndDel", line(std::string("rev\r\nd\0 1\r\x7f\r", 12))},
      {"BurstAtLineSpeed", line("dis 1 1\r", 0)},
      {"TypeAheadBurst", line("rev\rdia\r", 0, false)},
      {"TypeAheadPaced", line("help\rrev\r", 15, false)},
      // The second table still going out when typing and the receive FIFO
      // are long done.
      {"TwoHelpTablesTypedAhead", line("?\r?\r", 15, false)},
      // Bursts into a line that fills up: characters lost at the board and
      // dropped by the full line, the receive FIFO still full when typing
      // ends.
      {"FullLineAndLosses", with(line("s b2\x15"
                                      "7Ehoo  y p bdjfvo\r",
                                      7, false),
                                 [](Case& c) { c.diag[1] = 0x9F; })},
      {"FullLineAndLossesDrained", line("l   h xs vwrdec otozjeehn     c\r", 9, false)},
      {"FullLineWithEveryLineEndLost", line("oldis 2 0 \n\bs E{8\x0B"
                                            "E8\rdir 2 0\rpwm 2 49 8274\rdis 2 10\r",
                                            5, false)},
  };
  CaseRunner runner(image());
  for (const Good& g : cases) {
    const fuzz::Outcome out = runner.run(g.c);
    EXPECT_FALSE(out.finding) << g.name << ": " << out.finding->kind << ": " << out.finding->what
                              << "\nconsole: " << fwtest::printable(out.console);
  }
  // The burst into the 8-character receive FIFO lost characters, and the
  // fuzzer knew: "rev\rdia\r" typed at the line's speed while the first
  // tick is still 10 ms away.
  EXPECT_TRUE(runner.run(line("help\rdia\rrev\rctrl\r", 0, false)).lost_input);
}

// Without the oracles, on the image they are written for, the typist does
// what it does with them: the same console, the same cut where a line end
// was lost, case after case.
TEST(FuzzObserveOnly, TypesAsTheOraclesDo) {
  CaseRunner oracles(image());
  CaseRunner observer(image(), fuzz::RunnerOptions{{}, false, true, false});
  int cut = 0;
  for (uint64_t i = 0; i < 400; ++i) {
    const Case c = fuzz::generate(3, i);
    const fuzz::Outcome a = oracles.run(c), b = observer.run(c);
    ASSERT_FALSE(a.finding) << "case " << i << ": " << a.finding->what;
    EXPECT_EQ(b.console, a.console) << "case " << i << " \"" << fwtest::printable(c.input) << "\"";
    EXPECT_EQ(b.truncated, a.truncated) << "case " << i;
    ASSERT_TRUE(b.record);
    const std::vector<std::string> lines = fuzz::input_lines(c.input);  // those typed, in the record
    ASSERT_LE(b.record->lines.size(), lines.size());
    EXPECT_TRUE(std::equal(b.record->lines.begin(), b.record->lines.end(), lines.begin())) << "case " << i;
    cut += a.truncated;
  }
  EXPECT_GT(cut, 0);  // the set holds cases whose line end was lost
}

// A case runs as bridgeterm-sim runs its reproducer: the same console, byte
// for byte (bridgeterm-sim lingers longer, so the fuzzer's is its start).
TEST(FuzzReplay, CasesRunAsBridgetermSimReplaysThem) {
  CaseRunner runner(image());
  const fwtest::TempDir dir;
  const std::string input_file = dir.file("case.input");
  int compared = 0, typed_ahead = 0, bursts = 0;
  for (uint64_t i = 0; compared < 40; ++i) {
    ASSERT_LT(i, 200u);
    const Case c = fuzz::generate(7, i);
    const fuzz::Outcome out = runner.run(c);
    ASSERT_FALSE(out.finding) << "case " << i << ": " << out.finding->what;
    if (out.truncated) continue;  // bridgeterm-sim would wait its 10 s for the prompt
    {
      std::ofstream f(input_file, std::ios::binary | std::ios::trunc);
      f << c.input;
    }
    std::vector<std::string> argv{BRIDGETERM_SIM, "--input-file", input_file};
    for (const std::string& o : fuzz::sim_options(c)) argv.push_back(o);
    argv.push_back(image());
    const fwtest::Outcome sim = fwtest::run_process(argv);
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string want = c.wait_prompt ? std::string(fuzz::kBanner) + out.console : out.console;
    EXPECT_EQ(sim.out.substr(0, want.size()), want)
        << "case " << i << " \"" << fwtest::printable(c.input) << "\"\nfuzz: " << fwtest::printable(want)
        << "\nsim:  " << fwtest::printable(sim.out);
    ++compared;
    typed_ahead += !c.wait_prompt;
    bursts += c.char_delay_ms < 10;
  }
  // The set holds each way of typing.
  EXPECT_GT(typed_ahead, 0);
  EXPECT_GT(bursts, 0);
}

}  // namespace
