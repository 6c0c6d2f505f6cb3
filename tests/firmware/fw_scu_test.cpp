// System control and clock driver of the real image on the simulated board:
// the divider stepping sequences, the bits every divider write keeps, the
// write protection around every protected write, clock selection and
// peripheral clock gating.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;

constexpr uint32_t kPasswd = 0x40010024;
constexpr uint32_t kClkcr = 0x40010300;
constexpr uint32_t kCgatclr0 = 0x40010310;

class Scu : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    to_main();
  }
  uint32_t core_clock() { return board().read32(sym("SystemCoreClock")); }
  void scale(uint32_t idiv, uint32_t fdiv) { ASSERT_TRUE(fw().call("VEK_SCU_CLOCK_ScaleMCLKFrequency", {idiv, fdiv})); }
  // Accesses of the last call, from a cleared log.
  std::vector<sim::MmioAccess> logged(const char* function, std::initializer_list<uint32_t> args) {
    board().set_mmio_log(true);
    board().clear_mmio_log();
    EXPECT_TRUE(fw().call(function, args));
    board().set_mmio_log(false);
    return board().mmio_log();
  }
};

// Every write to a protected register lies between an unlock and a lock.
void expect_bracketed(const std::vector<sim::MmioAccess>& log) {
  bool open = false;
  int writes = 0;
  for (const auto& a : log) {
    if (!a.write) continue;
    if (a.address == kPasswd) {
      EXPECT_EQ(a.value, open ? 0xC3u : 0xC0u) << "PASSWD out of order";
      open = !open;
    } else if (a.address == kClkcr || a.address == kCgatclr0) {
      EXPECT_TRUE(open) << std::hex << "protected write to 0x" << a.address << " while locked";
      ++writes;
    }
  }
  EXPECT_FALSE(open) << "left unlocked";
  EXPECT_GT(writes, 0);
}

// --- divider stepping -----------------------------------------------------------

struct ScaleCase {
  const char* name;
  uint32_t from;                 // IDIV before the call
  uint32_t idiv, fdiv;           // the call
  std::vector<uint32_t> writes;  // IDIV of each CLKCR write: the FDIV write first, the target last
  uint32_t hz;                   // SystemCoreClock afterwards
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScaleSequence : public Scu, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleSequence, StepsByAtMostFourUpdatingTheClock) {
  const ScaleCase& c = GetParam();
  scale(c.from, 0);
  ASSERT_EQ((board().mmio_read(kClkcr) >> 8) & 0xFF, c.from);

  const auto log = logged("VEK_SCU_CLOCK_ScaleMCLKFrequency", {c.idiv, c.fdiv});
  expect_bracketed(log);

  std::vector<uint32_t> idivs;
  uint32_t last_read = 0;
  bool first = true;
  for (const auto& a : log) {
    if (a.address != kClkcr) continue;
    if (!a.write) {
      last_read = a.value;
      continue;
    }
    idivs.push_back((a.value >> 8) & 0xFF);
    // The adjust field is all ones in every write.
    EXPECT_EQ((a.value >> 20) & 0x3FF, 0x3FFu) << std::hex << a.value;
    if (first) {
      // FDIV first, at the old IDIV.
      EXPECT_EQ(a.value & 0xFF, c.fdiv);
      EXPECT_EQ(a.value & 0xC00FFF00u, last_read & 0xC00FFF00u) << std::hex << a.value;
      first = false;
    } else {
      // A divider write keeps FDIV, bits 16-19, 30 and 31.
      EXPECT_EQ(a.value & 0xC00F00FFu, last_read & 0xC00F00FFu) << std::hex << a.value;
    }
  }
  EXPECT_EQ(idivs, c.writes);
  EXPECT_EQ((board().mmio_read(kClkcr) >> 8) & 0xFF, c.idiv);
  EXPECT_EQ(board().mmio_read(kClkcr) & 0xFF, c.fdiv);
  EXPECT_EQ(core_clock(), c.hz);
}

INSTANTIATE_TEST_SUITE_P(Dividers, ScaleSequence,
                         ::testing::Values(
                             // Up: divide by 4 while the target is more than a quarter away.
                             ScaleCase{"From255To1", 255, 1, 0, {255, 63, 15, 3, 1}, 32000000},
                             // 4 is not more than 4 x 1: straight to the target.
                             ScaleCase{"From4To1", 4, 1, 0, {4, 1}, 32000000},
                             // Down from 0: taken as 1, then 4, 16, and the target.
                             ScaleCase{"From0To64", 0, 64, 0, {0, 4, 16, 64}, 500000},
                             // The same divider: no step, the final write all the same.
                             ScaleCase{"SameDivider", 1, 1, 0, {1, 1}, 32000000},
                             ScaleCase{"From1To200", 1, 200, 0, {1, 4, 16, 64, 200}, 160000},
                             // FDIV is set while the old divider still runs: 32 MHz / 2.5.
                             ScaleCase{"From4To2AndAHalf", 4, 2, 128, {4, 2}, 12800000}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- clock selection and gating ---------------------------------------------------

TEST_F(Scu, InitSelectsDoublePeripheralClockAndDco2ThenScales) {
  // Preset every source bit (RTC select 7, PCLK single) through the bus.
  board().mmio_write(kPasswd, 0xC0);
  board().mmio_write(kClkcr, (board().mmio_read(kClkcr) & ~0xF0000u) | 0xE0000u);
  board().mmio_write(kPasswd, 0xC3);
  scale(4, 0);
  const uint32_t before = board().mmio_read(kClkcr);
  ASSERT_EQ(before & 0xF0000u, 0xE0000u);

  const auto log = logged("VEK_SCU_CLOCK_Init", {sym("CLOCK_VEK1_0_CONFIG")});
  expect_bracketed(log);
  // The select write changes bits 16-19 only; the dividers follow.
  const sim::MmioAccess* select = nullptr;
  for (const auto& a : log)
    if (a.write && a.address == kClkcr) {
      select = &a;
      break;
    }
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->value, (before & ~0xF0000u) | 0x10000u) << std::hex << select->value;

  const uint32_t clkcr = board().mmio_read(kClkcr);
  EXPECT_EQ(clkcr & 0xF0000u, 0x10000u);
  EXPECT_EQ(clkcr & 0xFFFFu, 0x0100u);
  EXPECT_EQ(core_clock(), 32000000u);
  // The serial channels divide MCLK, not the doubled PCLK.
  EXPECT_EQ(fw().call("VEK_SCU_CLOCK_GetPeripheralClockFrequency"), 32000000u);
}

TEST_F(Scu, UngatingTwiceRunsTheSameProtectedSequence) {
  for (int round = 0; round < 2; ++round) {
    const auto log = logged("VEK_SCU_CLOCK_UngatePeripheralClock", {0x0008});  // USIC0
    expect_bracketed(log);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    uint32_t gate_read = 0;
    for (const auto& a : log) {
      if (a.address == kCgatclr0 && !a.write) gate_read = a.value;
      if (a.write) writes.emplace_back(a.address, a.value);
    }
    ASSERT_EQ(writes.size(), 3u) << "round " << round;
    EXPECT_EQ(writes[0], std::make_pair(kPasswd, 0xC0u));
    EXPECT_EQ(writes[1], std::make_pair(kCgatclr0, gate_read | 0x8u));
    EXPECT_EQ(writes[2], std::make_pair(kPasswd, 0xC3u));
  }
}

}  // namespace
