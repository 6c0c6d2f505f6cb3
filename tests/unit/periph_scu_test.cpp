// System control unit model: write protection, dividers and clocks, the
// settle flag, clock gating.  Model level: a bare Context, no core.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chip/scu.h"
#include "idle_contract.h"

namespace sim {
namespace {

class ScuTest : public ::testing::Test {
 protected:
  ScuTest() {
    ctx.trace.enable(TraceCat::Guest);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    contract.watch(scu, scu::kBlocks);
  }
  void advance_to(Time t) { contract.run_until(t); }
  void unlock() { scu.write(Scu::Reg::PASSWD, Scu::kUnlockCode, 4); }
  void lock() { scu.write(Scu::Reg::PASSWD, Scu::kLockCode, 4); }
  uint32_t clkcr() { return contract.read(scu, Scu::Reg::CLKCR); }

  Context ctx;
  Scu scu{ctx};
  std::vector<std::string> lines;
  // Every run and read checked: a change the core's idle watch would miss fails the test.
  fwtest::IdleContract contract{ctx};
};

TEST_F(ScuTest, PowerOnState) {
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0x4u);  // locked
  EXPECT_EQ(clkcr(), 0x3FF00400u);
  EXPECT_EQ(ctx.mclk_hz(), 8'000'000u);
  EXPECT_EQ(ctx.pclk_hz(), 8'000'000u);
  EXPECT_EQ(scu.read(Scu::Reg::CGATSTAT0, 4), 0x060Du);
  for (Gate g : {Gate::VADC, Gate::CCU40, Gate::USIC0, Gate::WDT, Gate::RTC}) EXPECT_TRUE(ctx.gated(g));
}

// Each protected register: a write while locked is ignored and reported;
// the same write after unlocking takes effect; after locking, ignored again.
struct ProtectedCase {
  const char* name;
  uint32_t offset;
  uint32_t value;
  uint32_t check_offset;  // register whose value shows the effect
  uint32_t before, after;
};
void PrintTo(const ProtectedCase& c, std::ostream* os) {
  *os << c.name << " offset=0x" << std::hex << c.offset << " value=0x" << c.value << std::dec;
}
const ProtectedCase kProtected[] = {
    {"CLKCR", Scu::Reg::CLKCR, 0x3FF10100, Scu::Reg::CLKCR, 0x3FF00400, 0x3FF10100},
    {"CGATCLR0", Scu::Reg::CGATCLR0, 0x0008, Scu::Reg::CGATSTAT0, 0x060D, 0x0605},
};

class ScuProtection : public ScuTest, public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ScuProtection, LockedWritesIgnoredAndReported) {
  const ProtectedCase& c = GetParam();
  const auto effect = [&] { return scu.read(c.check_offset, 4) & ~Scu::kClkcrSettle; };

  scu.write(c.offset, c.value, 4);
  EXPECT_EQ(effect(), c.before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("guest: SCU: write of "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(c.name), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("locked"), std::string::npos) << lines[0];

  unlock();
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0u);
  scu.write(c.offset, c.value, 4);
  EXPECT_EQ(effect(), c.after);
  EXPECT_EQ(lines.size(), 1u);

  lock();
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0x4u);
  scu.write(c.offset, 0x0000FFFF, 4);
  EXPECT_EQ(effect(), c.after);
  EXPECT_EQ(lines.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Registers, ScuProtection, ::testing::ValuesIn(kProtected),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ScuTest, UnknownPasswordCodeKeepsProtection) {
  scu.write(Scu::Reg::PASSWD, 0xC1, 4);
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0x4u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("PASSWD code 0xC1"), std::string::npos) << lines[0];
  unlock();
  scu.write(Scu::Reg::PASSWD, 0x55, 4);  // unknown code does not lock either
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0u);
}

// Bit 2 is the read-only status: a code written with it set is the code.
TEST_F(ScuTest, PasswordCodeIgnoresTheStatusBit) {
  scu.write(Scu::Reg::PASSWD, Scu::kUnlockCode | 0x4, 4);
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0u);
  scu.write(Scu::Reg::PASSWD, Scu::kLockCode | 0x4, 4);
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0x4u);
  EXPECT_TRUE(lines.empty());
}

// MCLK = 32 MHz / (IDIV + FDIV/256), as (4,096,000,000 / (IDIV*256 + FDIV)) * 2;
// PCLK doubles with bit 16.
struct DividerCase {
  uint32_t clkcr;
  uint32_t mclk, pclk;
};
const DividerCase kDividers[] = {
    {0x3FF00400, 8'000'000, 8'000'000},    // power-on: IDIV 4
    {0x3FF10100, 32'000'000, 64'000'000},  // IDIV 1, PCLK = 2 x MCLK (the firmware's set-up)
    {0x3FF00000, 32'000'000, 32'000'000},  // IDIV 0: undivided
    {0x3FF100FF, 32'000'000, 64'000'000},  // IDIV 0 ignores FDIV
    {0x3FF00180, 21'333'332, 21'333'332},  // IDIV 1 + 128/256: 4096e6/384 = 10666666, x 2
    {0x3FF0FF00, 125'490, 125'490},        // IDIV 255: 4096e6/65280 = 62745, x 2
    {0x3FF14040, 498'054, 996'108},        // IDIV 64 + 64/256: 4096e6/16448 = 249027, x 2
};

TEST_F(ScuTest, DividersSetTheClocks) {
  unlock();
  for (const DividerCase& c : kDividers) {
    scu.write(Scu::Reg::CLKCR, c.clkcr, 4);
    EXPECT_EQ(ctx.mclk_hz(), c.mclk) << std::hex << c.clkcr;
    EXPECT_EQ(ctx.pclk_hz(), c.pclk) << std::hex << c.clkcr;
    EXPECT_EQ(clkcr() & ~Scu::kClkcrSettle, c.clkcr);
  }
}

TEST_F(ScuTest, ClockListenersHearEveryChange) {
  int calls = 0;
  ctx.on_clock_change([&] { ++calls; });
  unlock();
  scu.write(Scu::Reg::CLKCR, 0x3FF00100, 4);  // 32 MHz
  scu.write(Scu::Reg::CLKCR, 0x3FF00100, 4);  // unchanged: no call
  scu.write(Scu::Reg::CLKCR, 0x3FF10100, 4);  // PCLK doubles
  EXPECT_EQ(calls, 2);
}

// The settle flag reads 1 for 40 cycles of the new MCLK after a divider
// write: at 32 MHz 40 x 31.25 ns = 1.25 us.
TEST_F(ScuTest, SettleFlagAfterDividerWrite) {
  unlock();
  advance_to(micros(10));
  scu.write(Scu::Reg::CLKCR, 0x3FF00100, 4);
  EXPECT_TRUE(clkcr() & Scu::kClkcrSettle);
  EXPECT_EQ(ctx.events.next_time(), micros(10) + 1'250'000);  // an event, so an idle poll cannot skip it
  advance_to(micros(10) + 1'249'999);
  EXPECT_TRUE(clkcr() & Scu::kClkcrSettle);
  advance_to(micros(10) + 1'250'000);
  EXPECT_FALSE(clkcr() & Scu::kClkcrSettle);
  // Writing the flag bit itself does not hold it.
  scu.write(Scu::Reg::CLKCR, 0x7FF00100, 4);
  EXPECT_EQ(clkcr() & ~Scu::kClkcrSettle, 0x3FF00100u);
}

TEST_F(ScuTest, SettleFlagAfterUngatingOnly) {
  unlock();
  scu.write(Scu::Reg::CGATSET0, 0x0008, 4);
  EXPECT_FALSE(clkcr() & Scu::kClkcrSettle);
  scu.write(Scu::Reg::CGATCLR0, 0x0008, 4);
  EXPECT_TRUE(clkcr() & Scu::kClkcrSettle);
  advance_to(cycles_to_time(Scu::kSettleCycles, 8'000'000));  // 5 us at the power-on 8 MHz
  EXPECT_FALSE(clkcr() & Scu::kClkcrSettle);
  lock();
  scu.write(Scu::Reg::CGATCLR0, 0x0004, 4);  // ignored: no settling either
  EXPECT_FALSE(clkcr() & Scu::kClkcrSettle);
}

TEST_F(ScuTest, GatingPublishesTheMask) {
  unlock();
  // The firmware's ungating: read CGATCLR0, OR the mask, write back.
  scu.write(Scu::Reg::CGATCLR0, scu.read(Scu::Reg::CGATCLR0, 4) | 0x0008, 4);
  EXPECT_FALSE(ctx.gated(Gate::USIC0));
  EXPECT_TRUE(ctx.gated(Gate::CCU40));
  scu.write(Scu::Reg::CGATCLR0, scu.read(Scu::Reg::CGATCLR0, 4) | 0x0004, 4);
  EXPECT_FALSE(ctx.gated(Gate::CCU40));
  EXPECT_FALSE(ctx.gated(Gate::USIC0));
  EXPECT_EQ(scu.read(Scu::Reg::CGATSTAT0, 4), 0x0601u);
  EXPECT_EQ(ctx.gated_mask(), 0x0601u);
  // Bits without a gate are ignored; CGATSET0 gates again.
  scu.write(Scu::Reg::CGATSET0, 0xF000'0008, 4);
  EXPECT_EQ(scu.read(Scu::Reg::CGATSTAT0, 4), 0x0609u);
  EXPECT_TRUE(ctx.gated(Gate::USIC0));
  // CGATSTAT0 is read-only.
  scu.write(Scu::Reg::CGATSTAT0, 0, 4);
  EXPECT_EQ(scu.read(Scu::Reg::CGATSTAT0, 4), 0x0609u);
  // CGATSET0 is protected like CGATCLR0.
  lock();
  scu.write(Scu::Reg::CGATSET0, 0x0004, 4);
  EXPECT_FALSE(ctx.gated(Gate::CCU40));
}

TEST_F(ScuTest, ReservedWordsReadZeroReportedOnce) {
  EXPECT_EQ(scu.read(0x100, 4), 0u);
  scu.write(0x100, 0x1234, 4);
  EXPECT_EQ(scu.read(0x100, 4), 0u);
  EXPECT_EQ(lines.size(), 1u);
  scu.read(0x104, 4);
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(ScuTest, NarrowAccessesActOnTheirLanes) {
  unlock();
  scu.write(Scu::Reg::CLKCR + 1, 0x01, 1);  // IDIV = 1, other lanes kept
  EXPECT_EQ(clkcr() & ~Scu::kClkcrSettle, 0x3FF00100u);
  EXPECT_EQ(ctx.mclk_hz(), 32'000'000u);
  EXPECT_EQ(scu.read(Scu::Reg::CLKCR + 2, 2) & ~0x4000u, 0x3FF0u);  // bits 31:16, settle flag aside
}

TEST_F(ScuTest, ResetReturnsToPowerOn) {
  unlock();
  scu.write(Scu::Reg::CLKCR, 0x3FF10100, 4);
  scu.write(Scu::Reg::CGATCLR0, 0x000C, 4);
  scu.reset();
  EXPECT_EQ(clkcr(), 0x3FF00400u);
  EXPECT_EQ(ctx.mclk_hz(), 8'000'000u);
  EXPECT_EQ(ctx.gated_mask(), 0x060Du);
  EXPECT_EQ(scu.read(Scu::Reg::PASSWD, 4), 0x4u);
  EXPECT_TRUE(ctx.events.empty());
}

}  // namespace
}  // namespace sim
