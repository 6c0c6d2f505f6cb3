// The firmware executes the same whatever slices the host runs the board
// in: one long run, 1 ms slices, 2 ms slices that also stop on every
// console byte (as a paced session does), odd slice lengths and very short
// ones give the same console output, pins, SPI frames, peripheral accesses,
// trace lines, cycles and instructions; so do runs that stop the emulation
// at every event and run every pass of an idle loop in it.  The first case,
// one long run again, is the board's determinism: two runs of the same
// input are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "typed_session.h"

namespace {

using sim::Board;
using sim::Time;

struct Record {
  std::string console;
  std::vector<sim::PinChange> pins;
  std::vector<sim::MmioAccess> mmio;
  std::vector<sim::SpiFrame> spi;
  std::vector<std::string> trace;
  uint64_t cycles = 0, instructions = 0;
  Time end = 0;
};

// A way of running the board from now to `until`.
struct Slicing {
  const char* name;
  std::function<void(Board&, Time until)> drive;
  bool trace = true;      // the trace and the access log on
  bool shortcuts = true;  // events inside the emulation, idle passes on the host
};
void PrintTo(const Slicing& s, std::ostream* os) { *os << s.name; }

void slices_of(Board& b, Time until, const std::vector<Time>& lengths) {
  for (size_t k = 0; b.now() < until; ++k) b.run_until(std::min(until, b.now() + lengths[k % lengths.size()]));
}

const Slicing kSlicings[] = {
    {"OneRun", [](Board& b, Time until) { b.run_until(until); }},
    {"OneRunUntraced", [](Board& b, Time until) { b.run_until(until); }, false},
    {"OneRunStoppingAtEveryEvent", [](Board& b, Time until) { b.run_until(until); }, true, false},
    {"TwoMsStoppingOnEveryByteAndEvent",
     [](Board& b, Time until) {
       while (b.now() < until) {
         const size_t seen = b.console_output().size();
         b.run_until([&] { return b.console_output().size() != seen; }, std::min(sim::millis(2), until - b.now()));
       }
     },
     true, false},
    {"Millisecond",
     [](Board& b, Time until) {
       while (b.now() < until) b.run_until(std::min(until, (b.now() / sim::millis(1) + 1) * sim::millis(1)));
     }},
    {"TwoMsStoppingOnEveryByte",
     [](Board& b, Time until) {
       while (b.now() < until) {
         const size_t seen = b.console_output().size();
         b.run_until([&] { return b.console_output().size() != seen; }, std::min(sim::millis(2), until - b.now()));
       }
     }},
    {"OddLengths",
     [](Board& b, Time until) {
       slices_of(b, until, {sim::micros(370), sim::micros(1130), sim::micros(71), sim::micros(3300), sim::micros(13)});
     }},
    {"TenMicroseconds", [](Board& b, Time until) { slices_of(b, until, {sim::micros(10)}); }},
};

Record run(const Slicing& s) {
  Record r;
  Board b;
  std::string error;
  EXPECT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  b.set_events_in_emulation(s.shortcuts);
  if (s.trace) {
    b.context().trace.enable_all();
    b.context().trace.enable(sim::TraceCat::Mmio, false);  // the access log has it
    b.context().trace.set_sink([&r](sim::TraceCat, Time, const std::string& l) { r.trace.push_back(l); });
    b.set_mmio_log(true);
  }
  fwtest::type_session(b, s.drive);
  r.console = b.console_output();
  r.pins = b.pin_history();
  r.mmio = b.mmio_log();
  r.spi = b.spi_frames();
  r.cycles = b.stats().cycles;
  r.instructions = b.stats().instructions;
  r.end = b.now();
  return r;
}

class HostSlicing : public ::testing::TestWithParam<Slicing> {
 protected:
  static void SetUpTestSuite() { reference_ = new Record(run(kSlicings[0])); }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  static Record* reference_;
};
Record* HostSlicing::reference_ = nullptr;

TEST_P(HostSlicing, GuestSeesTheSameRun) {
  const Record& a = *reference_;
  // The reference did what is worth comparing: the help table, both
  // answers, the PWM output, the SPI exchanges, idle stretches skipped.
  ASSERT_NE(a.console.find("0xDFDF"), std::string::npos);
  ASSERT_NE(a.console.find("xyz"), std::string::npos);
  ASSERT_EQ(a.spi.size(), 2u);
  ASSERT_GT(a.mmio.size(), 10000u);
  ASSERT_LT(a.instructions, a.cycles / 2);

  const Record b = run(GetParam());
  EXPECT_EQ(b.console, a.console);
  EXPECT_EQ(b.cycles, a.cycles);
  EXPECT_EQ(b.instructions, a.instructions);
  EXPECT_EQ(b.end, a.end);
  ASSERT_EQ(b.pins.size(), a.pins.size());
  for (size_t i = 0; i < a.pins.size(); ++i) {
    const auto &x = a.pins[i], &y = b.pins[i];
    ASSERT_TRUE(x.at == y.at && x.port == y.port && x.pin == y.pin && x.carrying == y.carrying) << "pin change " << i;
  }
  ASSERT_EQ(b.spi.size(), a.spi.size());
  for (size_t i = 0; i < a.spi.size(); ++i)
    EXPECT_TRUE(a.spi[i].start == b.spi[i].start && a.spi[i].end == b.spi[i].end && a.spi[i].tx == b.spi[i].tx &&
                a.spi[i].rx == b.spi[i].rx)
        << "frame " << i;
  if (!GetParam().trace) return;
  EXPECT_EQ(b.trace, a.trace);
  const size_t n = std::min(a.mmio.size(), b.mmio.size());
  for (size_t i = 0; i < n; ++i) {
    const auto &x = a.mmio[i], &y = b.mmio[i];
    ASSERT_TRUE(x.at == y.at && x.pc == y.pc && x.address == y.address && x.value == y.value && x.size == y.size &&
                x.write == y.write)
        << "access " << i << " of " << a.mmio.size() << ": " << std::hex << "0x" << y.address << " at pc 0x" << y.pc
        << std::dec << ", t=" << sim::to_seconds(y.at) << " s (reference: 0x" << std::hex << x.address << " at pc 0x"
        << x.pc << std::dec << ", t=" << sim::to_seconds(x.at) << " s)";
  }
  EXPECT_EQ(b.mmio.size(), a.mmio.size());
}

INSTANTIATE_TEST_SUITE_P(Slicings, HostSlicing, ::testing::ValuesIn(kSlicings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
