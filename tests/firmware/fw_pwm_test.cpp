// Capture/compare timer driver and PWM service of the real image on the
// simulated board: the register effects of the driver, the order of a PWM
// output's set-up, the frequency and duty-cycle arithmetic as one table of
// worked values, the refusals and the lifecycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::SliceRegs;

// Calls functions of the firmware image by symbol name on the simulated board and judges them by
// the register writes they cause, the fields left in the PWM record and, at the end, the waveform
// on the pin. Tests that must see the very first set-up stop at main with to_main and call
// PWM_Init themselves; those that need running outputs use boot instead. Around a measured call,
// start_log empties the access log and writes() returns what the call wrote, in order. The
// arithmetic cases run from one table through PwmWorked, which compares registers and record
// before and after the shadow transfer.
constexpr uint32_t kModule = 0x48040000;  // CCU40
constexpr uint32_t kGctrl = kModule + 0x00, kGidlc = kModule + 0x0C, kGcss = kModule + 0x10;
// Slice n begins at kModule + 0x100 x (n + 1), so slice 2 lies at 0x48040300. PWM1 drives slice 0
// and PWM2 slice 2.
constexpr uint32_t kCc40 = 0x48040100, kCc42 = 0x48040300;
constexpr uint32_t kCmc = 0x04, kTcset = 0x0C, kTc = 0x14, kPsl = 0x18, kDits = 0x20, kPsc = 0x24, kFpc = 0x28,
                   kFpcs = 0x2C, kPrs = 0x34, kCrs = 0x3C, kInte = 0xA4, kSrs = 0xA8;
constexpr uint32_t kPasswd = 0x40010024, kCgatclr0 = 0x40010310;
constexpr uint32_t kPort0 = 0x40040000;

// PWM_t
constexpr uint32_t kCompare = 24, kPeriod = 28, kDuty = 32, kTimerType = 40, kState = 41;
// Values of the state byte. The lifecycle tests also use 0, which is initialised but not started.
constexpr uint8_t kUninitialized = 2, kRunning = 3;

using Write = fwtest::RegWrite;

class Pwm : public FirmwareBoard {
 protected:
  // Drops whatever was logged before, such as a test's own mmio_write presets, so that writes()
  // holds only what follows. Logging stays on, and a second measurement in the same test needs
  // another start_log.
  void start_log() {
    board().set_mmio_log(true);
    board().clear_mmio_log();
  }
  std::vector<Write> writes() { return register_writes(); }
  std::vector<uint32_t> addresses(const std::vector<Write>& w) {
    std::vector<uint32_t> a;
    for (const auto& x : w) a.push_back(x.address);
    return a;
  }
  uint32_t field(uint32_t pwm, uint32_t offset) { return board().read32(pwm + offset); }
  uint8_t state(uint32_t pwm) { return board().read8(pwm + kState); }
};

// --- driver register effects ---------------------------------------------------------

TEST_F(Pwm, ModuleInitUngatesStartsThePrescalerAndSetsOnlyTheShadowAction) {
  to_main();
  for (uint32_t action : {0u, 3u}) {
    // Both bits of the shadow action field (14 and 15) are preset, so action 0 has to clear them
    // and action 3 has to end at 3 << 14 = 0xC000. The low bits show whether the rest of the
    // register is kept.
    board().mmio_write(kGctrl, 0xC0FF);
    start_log();
    ASSERT_TRUE(fw().call("VEK_CCU4_Init", {kModule, action}));
    const auto w = writes();
    // An ASSERT, because the checks below index into w. Entries 0 and 2 are the PASSWD writes that
    // enclose the clock gate write.
    ASSERT_EQ(addresses(w), (std::vector<uint32_t>{kPasswd, kCgatclr0, kPasswd, kGidlc, kGctrl}));
    EXPECT_EQ(w[1].value, w[1].read_before | 0x4u) << "CCU40 clock ungated";
    EXPECT_EQ(w[3].value, w[3].read_before | 0x100u) << "prescaler started";
    EXPECT_EQ(w[4].value, (w[4].read_before & ~0xC000u) | (action << 14)) << std::hex << w[4].value;
  }
}

TEST_F(Pwm, ModuleInitOfAnotherBlockLeavesTheClockGatesAlone) {
  to_main();
  // A block at another address (RAM here) gets the prescaler and GCTRL
  // writes, but no ungating.
  const uint32_t fake = sym("Heap_Bank1_Start") + 0x400;
  // RAM holds a fill pattern after power-on. The prescaler start bit is ORed in, so the exact
  // value 0x100 below needs zeroed words.
  for (uint32_t i = 0; i < 0x84; i += 4) board().write32(fake + i, 0);
  board().write32(fake, 0xC000);
  start_log();
  ASSERT_TRUE(fw().call("VEK_CCU4_Init", {fake, 0}));
  // The block is plain RAM, so its own two writes do not count as register writes. An empty list
  // therefore means that neither PASSWD nor the gate register was touched.
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(board().read32(fake + 0x0C), 0x100u);
  EXPECT_EQ(board().read32(fake), 0u);
}

TEST_F(Pwm, CompareInitWritesTheSixSliceRegistersFromTheRecord) {
  to_main();
  struct Case {
    uint32_t word1, word2;
    std::vector<uint32_t> values;  // TC, CMC, PSC, DITS, PSL, FPCS
  };
  // The first word goes to TC unchanged. The second, 0x3395, is split from the low end: 5 to PSC,
  // 9 to FPCS, 3 to DITS, and two flag bits that become PSL 1 and CMC bit 20. The all-zero case
  // shows that the six registers are written even when there is nothing to set.
  const Case cases[] = {
      {0, 0, {0, 0, 0, 0, 0, 0}},
      // timer mode, monoshot, shadow clear, both dithers, float prescaler, MCM;
      // prescaler 5, float limit 9, dither limit 3, passive high, concatenated
      {0x02016007, 0x3395, {0x02016007, 1u << 20, 5, 3, 1, 9}},
  };
  const uint32_t record = sym("Heap_Bank1_Start") + 0x200;
  for (const auto& c : cases) {
    board().write32(record, c.word1);
    board().write32(record + 4, c.word2);
    start_log();
    ASSERT_TRUE(fw().call("VEK_CCU4_SLICE_CompareInit", {kCc40, record}));
    const auto w = writes();
    ASSERT_EQ(addresses(w), (std::vector<uint32_t>{kCc40 + kTc, kCc40 + kCmc, kCc40 + kPsc, kCc40 + kDits, kCc40 + kPsl,
                                                   kCc40 + kFpcs}));
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].value, c.values[i]) << "write " << i;
  }
}

TEST_F(Pwm, PrescalerGoesToPscAndTheFloatingCompareField) {
  to_main();
  // Ones in the compare field tell replacing from ORing: prescaler 10 must leave 0xA in bits 8 to
  // 11, where an OR would leave 0xF.
  board().mmio_write(kCc40 + kFpc, 0xFFFF);
  start_log();
  ASSERT_TRUE(fw().call("VEK_CCU4_SLICE_SetPrescaler", {kCc40, 10}));
  const auto w = writes();
  ASSERT_EQ(addresses(w), (std::vector<uint32_t>{kCc40 + kFpc, kCc40 + kPsc}));
  EXPECT_EQ(w[0].value, (w[0].read_before & ~0xF00u) | 0xA00u);
  EXPECT_EQ(w[1].value, 10u);
}

TEST_F(Pwm, InterruptNodeReplacesTheEventsTwoBitField) {
  to_main();
  struct Case {
    uint32_t event, shift;
  };
  // Events 0 and 1 share a field, as do 2 and 3, and 10 and 11; events 8 and 9 have one each.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {8, 8}, {9, 10}, {10, 12}, {11, 12}};
  for (const auto& c : cases) {
    // 0x3F0F fills every field used in the table. Node 2 is binary 10, so from zeros a bit must be
    // set and from ones a bit must be cleared. For event 9 the preset 0x3F0F becomes 0x3B0F, with
    // the neighbouring fields intact.
    for (uint32_t preset : {0x0000u, 0x3F0Fu}) {
      board().mmio_write(kCc40 + kSrs, preset);
      start_log();
      ASSERT_TRUE(fw().call("VEK_CCU4_SLICE_SetInterruptNode", {kCc40, c.event, 2}));
      const auto w = writes();
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].value, (w[0].read_before & ~(0x3u << c.shift)) | (0x2u << c.shift))
          << "event " << c.event << std::hex << " preset 0x" << preset;
    }
  }
}

// --- set-up order ----------------------------------------------------------------------

TEST_F(Pwm, FirstInstanceSetsUpTheModuleThenItsSliceAndPinThenStarts) {
  to_main();
  const uint32_t pwm1 = sym("PWM1"), pwm2 = sym("PWM2");
  start_log();
  ASSERT_EQ(fw().call("PWM_Init", {pwm1}), 0u);
  const auto w = writes();
  // The order matters as much as the set: period and compare are loaded before the pin is handed
  // to the slice, and the timer starts last. The value checks below index this list: module 0 to
  // 4, compare set-up 5 to 10, values 11 to 13, pin 14 to 19, start 20 and 21.
  const std::vector<uint32_t> expected = {
      kPasswd,       kCgatclr0,     kPasswd,       kGidlc,        kGctrl,                        // module
      kCc40 + kTc,   kCc40 + kCmc,  kCc40 + kPsc,  kCc40 + kDits, kCc40 + kPsl,  kCc40 + kFpcs,  // compare set-up
      kCc40 + kPrs,  kCc40 + kCrs,  kGcss,  // period, compare, transfer
      kPort0 + 0x10, kPort0 + 0x74, kPort0 + 0x40, kPort0 + 0x40, kPort0 + 0x04, kPort0 + 0x10,  // P0.0
      kGidlc,        kCc40 + kTcset};                                                            // start
  ASSERT_EQ(addresses(w), expected);
  // 64 MHz / 1000 Hz = 64000 counts, and the timer counts from 0, hence 63999. A compare value of
  // 64000 is one above the highest count and is never reached, which gives 0 %.
  EXPECT_EQ(w[11].value, 63999u);
  EXPECT_EQ(w[12].value, 64000u);
  // Each slice has four request bits in GCSS. 0x5 asks for period with compare and for the
  // prescaler of slice 0; the same request for slice 2 is 0x500.
  EXPECT_EQ(w[13].value, w[13].read_before | 0x5u);
  EXPECT_EQ(w[18].value, 0x10000u) << "pin low before it becomes the slice output";
  EXPECT_EQ(w[19].value & 0xF8u, 0xA0u);
  EXPECT_EQ(w[20].value, w[20].read_before | 0x1u) << "slice 0 leaves idle";
  EXPECT_EQ(w[21].value, 1u);
  EXPECT_EQ(state(pwm1), kRunning);

  // The second instance leaves the module alone.
  start_log();
  ASSERT_EQ(fw().call("PWM_Init", {pwm2}), 0u);
  const auto w2 = writes();
  ASSERT_FALSE(w2.empty());
  // The first write already belongs to the slice: the module set-up is shared and was done for
  // PWM1.
  EXPECT_EQ(w2.front().address, kCc42 + kTc);
  for (const auto& x : w2) {
    EXPECT_NE(x.address, kCgatclr0);
    EXPECT_NE(x.address, kGctrl);
  }
  EXPECT_EQ(w2.back().address, kCc42 + kTcset);
  EXPECT_EQ(w2[w2.size() - 2].value, w2[w2.size() - 2].read_before | 0x4u) << "slice 2 leaves idle";
  EXPECT_EQ(state(pwm2), kRunning);
}

// --- lifecycle ---------------------------------------------------------------------------

TEST_F(Pwm, BeforeInitDutyAndFrequencyFailAndTouchNothing) {
  to_main();
  const uint32_t pwm1 = sym("PWM1");
  start_log();
  EXPECT_EQ(fw().call("PWM_SetDutyCycle", {pwm1, 5000}), 1u);
  EXPECT_EQ(fw().call("PWM_SetFreq", {pwm1, 100}), 1u);
  fw().call("PWM_Start", {pwm1});
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(state(pwm1), kUninitialized);
  // The record holds the values for 1000 Hz and 0 % from the initialised data, before any call.
  // The refused calls must not alter them.
  EXPECT_EQ(field(pwm1, kCompare), 64000u);
  EXPECT_EQ(field(pwm1, kPeriod), 63999u);
}

TEST_F(Pwm, RepeatedInitStartAndModuleInitChangeNothing) {
  ASSERT_TRUE(boot());
  const uint32_t pwm1 = sym("PWM1");
  start_log();
  // A repeated PWM_Init reports 1, whereas the repeated module set-up below reports 0. Neither may
  // write a register, since the output is running.
  EXPECT_EQ(fw().call("PWM_Init", {pwm1}), 1u);
  fw().call("PWM_Start", {pwm1});
  EXPECT_EQ(fw().call("GLOBAL_CCU4_Init", {sym("GLOBAL_CCU4_0")}), 0u);
  const auto w = writes();
  // Reports each unwanted write with value and address, which an emptiness check would not show.
  for (const auto& x : w) ADD_FAILURE() << std::hex << "write 0x" << x.value << " to 0x" << x.address;
  EXPECT_EQ(state(pwm1), kRunning);
}

TEST_F(Pwm, AnInstanceOfTheOtherTimerKindIsRefused) {
  to_main();
  const uint32_t pwm1 = sym("PWM1");
  board().write8(pwm1 + kTimerType, 1);  // CCU8
  start_log();
  EXPECT_EQ(fw().call("PWM_Init", {pwm1}), 1u);
  EXPECT_EQ(fw().call("PWM_SetDutyCycle", {pwm1, 5000}), 1u);
  EXPECT_EQ(fw().call("PWM_SetFreq", {pwm1, 100}), 1u);
  // With state 0 the missing initialisation can no longer be what stops PWM_Start; the timer kind
  // has to.
  board().write8(pwm1 + kState, 0);  // even when initialised, start does nothing
  fw().call("PWM_Start", {pwm1});
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(state(pwm1), 0u);
}

// --- worked values ---------------------------------------------------------------------------

struct Op {
  bool freq;  // false: duty cycle in 1/100 %
  // In Hz for a frequency, otherwise in 1/100 %, so 2500 is a quarter.
  uint32_t value;
};

// Operations applied in order to PWM1 after boot, and what they must leave behind. Only the last
// status is compared, so a refusal case puts a valid operation first and then expects its results
// to survive.
struct PwmCase {
  const char* name;
  std::vector<Op> ops;
  uint32_t status;               // of the last operation
  // For 7 Hz, 64000000 / 7 = 9142857; shifted by 7 that is 71428, still too large, and by 8 it is
  // 35714. So psc is 8, prs 35713 and, at zero duty, crs 35714. A duty of 3333 at 64000 counts
  // gives 42668.8, stored as 42668.
  uint32_t psc, prs, crs, duty;  // slice registers and the stored duty cycle afterwards
};
void PrintTo(const PwmCase& c, std::ostream* os) { *os << c.name; }

// 64 MHz module clock. Period in counts = (64 MHz / f) >> prescaler, the
// smallest prescaler that fits 16 bits; PRS = counts - 1;
// compare = counts x (10000 - duty) / 10000, truncated.
const PwmCase kWorked[] = {
    {"Initial1000HzZeroPercent", {}, 0, 0, 63999, 64000, 0},
    {"FullDutyKeepsThePinHigh", {{false, 10000}}, 0, 0, 63999, 0, 10000},
    {"HalfDuty", {{false, 5000}}, 0, 0, 63999, 32000, 5000},
    {"ThirdDutyTruncates", {{false, 3333}}, 0, 0, 63999, 42668, 3333},
    {"DutyAbove10000Refused", {{false, 5000}, {false, 10001}}, 1, 0, 63999, 32000, 5000},
    {"Freq100Prescaler4", {{true, 100}}, 0, 4, 39999, 40000, 0},
    {"Freq10Prescaler7", {{true, 10}}, 0, 7, 49999, 50000, 0},
    {"Freq7Prescaler8", {{true, 7}}, 0, 8, 35713, 35714, 0},
    {"Freq1Prescaler10", {{true, 1}}, 0, 10, 62499, 62500, 0},
    {"Freq977StillUnprescaled", {{true, 977}}, 0, 0, 65505, 65506, 0},
    {"Freq976Prescaler1", {{true, 976}}, 0, 1, 32785, 32786, 0},
    {"Freq30000", {{true, 30000}}, 0, 0, 2132, 2133, 0},
    {"FreqModuleClockPeriodOne", {{true, 64000000}}, 0, 0, 0, 1, 0},
    {"FreqModuleClockAnyDutyIsHigh", {{false, 1}, {true, 64000000}}, 0, 0, 0, 0, 1},
    {"FreqZeroRefused", {{true, 100}, {true, 0}}, 1, 4, 39999, 40000, 0},
    {"FreqAboveModuleClockRefused", {{true, 100}, {true, 64000001}}, 1, 4, 39999, 40000, 0},
    {"FrequencyKeepsHalfDuty", {{false, 5000}, {true, 100}}, 0, 4, 39999, 20000, 5000},
    {"FrequencyKeepsQuarterDuty", {{false, 2500}, {true, 100}, {true, 1000}}, 0, 0, 63999, 48000, 2500},
    {"DutyUsesTheNewPeriod", {{true, 100}, {false, 2500}}, 0, 4, 39999, 30000, 2500},
};

class PwmWorked : public Pwm, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(PwmWorked, HoldTheWorkedValues) {
  const PwmCase& c = GetParam();
  ASSERT_TRUE(boot());
  const uint32_t pwm1 = sym("PWM1");
  // Starts at 0 so that the case without operations passes the status check.
  std::optional<uint32_t> status = 0u;
  for (const auto& op : c.ops) status = fw().call(op.freq ? "PWM_SetFreq" : "PWM_SetDutyCycle", {pwm1, op.value});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, c.status);

  // Shadow registers now; after the next period end the timer has them too.
  const SliceRegs shadow = slice(kCc40);
  EXPECT_EQ(shadow.psc, c.psc);
  EXPECT_EQ(shadow.prs, c.prs);
  EXPECT_EQ(shadow.crs, c.crs);
  // The record must mirror the registers, also after a refused operation, because the next duty
  // change is computed from the stored period.
  EXPECT_EQ(field(pwm1, kPeriod), c.prs);
  EXPECT_EQ(field(pwm1, kCompare), c.crs);
  EXPECT_EQ(field(pwm1, kDuty), c.duty);
  EXPECT_EQ(state(pwm1), kRunning);

  // The transfer waits for the end of the period still running, 1 ms at the initial 1000 Hz or 10
  // ms at 100 Hz. So 25 ms is enough even when the new frequency is 1 Hz.
  board().run_for(sim::millis(25));
  const SliceRegs active = slice(kCc40);
  EXPECT_EQ(active.pr, c.prs);
  EXPECT_EQ(active.cr, c.crs);
  // The other output is untouched: 1000 Hz, 0 %.
  EXPECT_EQ(slice(fwtest::kPwm2Slice), (SliceRegs{0, 63999, 63999, 64000, 64000}));
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, PwmWorked, ::testing::ValuesIn(kWorked),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Pwm, ReprogrammingWritesPrescalerPeriodCompareThenOneShadowRequest) {
  ASSERT_TRUE(boot());
  const uint32_t pwm2 = sym("PWM2");
  start_log();
  ASSERT_EQ(fw().call("PWM_SetFreq", {pwm2, 100}), 0u);
  auto w = writes();
  // One request after all the writes lets prescaler, period and compare change together at a
  // period end. Separate requests could let a period run with the new prescaler and the old
  // period.
  ASSERT_EQ(addresses(w), (std::vector<uint32_t>{kCc42 + kFpc, kCc42 + kPsc, kCc42 + kPrs, kCc42 + kCrs, kGcss}));
  EXPECT_EQ(w[4].value, w[4].read_before | 0x500u) << "slice 2 period, compare and prescaler";

  start_log();
  ASSERT_EQ(fw().call("PWM_SetDutyCycle", {pwm2, 5000}), 0u);
  w = writes();
  ASSERT_EQ(addresses(w), (std::vector<uint32_t>{kCc42 + kCrs, kGcss}));
  // Half of the 40000 counts that 100 Hz left, so the duty call works from the current period.
  EXPECT_EQ(w[0].value, 20000u);
  EXPECT_EQ(w[1].value, w[1].read_before | 0x500u);
}

// The pin is high from the compare value to the end of the period.
TEST_F(Pwm, OutputPinFollowsDutyAndFrequency) {
  ASSERT_TRUE(boot());
  const uint32_t pwm1 = sym("PWM1");
  // Asks the board again at each use, so every check sees the waveform as it is after the latest
  // run_for.
  const auto& pin = [&]() -> const sim::Waveform& { return board().net(0, 0); };
  EXPECT_FALSE(pin().periodic);
  EXPECT_FALSE(pin().level);

  // Compare becomes 48000, leaving 16000 of 64000 counts high: 250 us at 64 MHz.
  ASSERT_EQ(fw().call("PWM_SetDutyCycle", {pwm1, 2500}), 0u);
  board().run_for(sim::millis(3));
  ASSERT_TRUE(pin().periodic);
  EXPECT_EQ(pin().period, sim::micros(1000));
  EXPECT_EQ(pin().high, sim::micros(250));

  ASSERT_EQ(fw().call("PWM_SetFreq", {pwm1, 100}), 0u);  // 4 MHz timer, 40000 counts
  board().run_for(sim::millis(25));
  ASSERT_TRUE(pin().periodic);
  EXPECT_EQ(pin().period, sim::micros(10000));
  EXPECT_EQ(pin().high, sim::micros(2500));

  // Compare becomes 0, so the pin is high for the whole period and shows no edges.
  ASSERT_EQ(fw().call("PWM_SetDutyCycle", {pwm1, 10000}), 0u);
  board().run_for(sim::millis(25));
  EXPECT_FALSE(pin().periodic);
  EXPECT_TRUE(pin().level);
}

}  // namespace
