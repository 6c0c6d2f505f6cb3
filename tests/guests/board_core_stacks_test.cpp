// The core's banked stack pointers, CONTROL and PRIMASK through its
// accessors (what a debugger shows and sets), and a reset vector with the
// Thumb bit clear.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arch/core_m0.h"
#include "base/elf_image.h"
#include "board/board.h"
#include "guest_image.h"

namespace {

using sim::CoreM0;
using sim::StopReason;

using fwtest::guest_image;

// A bare core with core_stacks loaded, waiting at `ready` on the main stack.
class CoreStacks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(elf_.load(guest_image("core_stacks"), &error)) << error;
    for (const auto& seg : elf_.segments())
      if (uint8_t* p = core_.host_ptr(seg.paddr, seg.bytes.size())) std::memcpy(p, seg.bytes.data(), seg.bytes.size());
    core_.reset();
    ASSERT_EQ(run_to("ready"), StopReason::Breakpoint);
  }
  uint32_t sym(const char* name) const { return elf_.symbol(name)->value & ~1u; }
  StopReason run_to(const char* name) { return core_.run(core_.now() + sim::millis(1), nullptr, sym(name)); }

  static constexpr uint32_t kTop = 0x20004000;  // the image's stack top
  sim::Context ctx_;
  CoreM0 core_{ctx_, true};
  sim::ElfImage elf_;
};

TEST_F(CoreStacks, AccessorsFollowTheStackInUse) {
  CoreM0& c = core_;
  EXPECT_EQ(c.control(), 0u);
  EXPECT_EQ(c.msp(), kTop);
  EXPECT_EQ(c.reg(13), kTop);
  EXPECT_EQ(c.primask(), 0u);

  // SPSEL set in Thread mode: r13 is the process stack from then on.
  c.set_psp(0x20002000);
  c.set_control(2);
  EXPECT_EQ(c.control(), 2u);
  EXPECT_EQ(c.reg(13), 0x20002000u);
  EXPECT_EQ(c.msp(), kTop);
  c.set_reg(13, 0x20001FF8);
  EXPECT_EQ(c.psp(), 0x20001FF8u);
  c.set_msp(0x20003FF3);  // bits 1:0 do not exist
  EXPECT_EQ(c.msp(), 0x20003FF0u);
  EXPECT_EQ(c.reg(13), 0x20001FF8u);
  // And back: r13 is the main stack again, the process stack kept.
  c.set_control(0);
  EXPECT_EQ(c.reg(13), 0x20003FF0u);
  EXPECT_EQ(c.psp(), 0x20001FF8u);

  c.set_primask(1);
  EXPECT_EQ(c.primask(), 1u);
  c.set_primask(0);
  EXPECT_EQ(c.primask(), 0u);
}

TEST_F(CoreStacks, HandlerModeRunsOnMspWithSpselClear) {
  CoreM0& c = core_;
  c.set_psp(0x20002000);
  c.set_control(2);
  c.set_reg(15, sym("to_svc"));
  ASSERT_EQ(run_to("in_svc"), StopReason::Breakpoint);
  EXPECT_EQ(c.ipsr(), 11);
  EXPECT_EQ(c.control(), 0u);
  EXPECT_EQ(c.reg(13), kTop);
  EXPECT_EQ(c.msp(), kTop);
  EXPECT_EQ(c.psp(), 0x20002000u - 32);  // the frame went on the process stack
  EXPECT_EQ(c.reg(14), 0xFFFFFFFDu);
  EXPECT_EQ(c.xpsr() & 0x0100003F, 0x0100000Bu);  // T, IPSR 11
  c.set_control(2);                               // ignored in Handler mode, as MSR is
  EXPECT_EQ(c.control(), 0u);
  EXPECT_EQ(c.reg(13), kTop);

  ASSERT_EQ(run_to("after_svc"), StopReason::Breakpoint);
  EXPECT_EQ(c.ipsr(), 0);
  EXPECT_EQ(c.control(), 2u);
  EXPECT_EQ(c.reg(13), 0x20002000u);
  EXPECT_FALSE(c.fault().faulted);
}

TEST_F(CoreStacks, CallKeepsBothStacksAndControl) {
  CoreM0& c = core_;
  c.set_psp(0x20002000);
  c.set_control(2);
  c.set_primask(1);
  EXPECT_EQ(c.call(sym("sum2"), {40, 2}, sim::millis(1)), 42u);
  EXPECT_EQ(c.control(), 2u);
  EXPECT_EQ(c.psp(), 0x20002000u);
  EXPECT_EQ(c.msp(), kTop);
  EXPECT_EQ(c.reg(13), 0x20002000u);
  EXPECT_EQ(c.primask(), 1u);
  EXPECT_EQ(c.reg(15), sym("ready"));
  EXPECT_EQ(c.xpsr() & 0x0100003F, 0x01000000u);
}

// A reset vector with bit 0 clear: the first instruction takes a HardFault
// (invalid state) with its address and T clear stacked on the main stack.
// The HardFault enters through its RAM veneer, still the power-on paint:
// that runs on through RAM into something it cannot execute, and the core
// locks up.
TEST(CoreEvenReset, FirstInstructionTakesAHardFaultWithTClear) {
  sim::Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(guest_image("core_even_reset"), &error)) << error;
  std::vector<std::string> lines;
  b.context().trace.enable(sim::TraceCat::Fault);
  b.context().trace.set_sink([&](sim::TraceCat, sim::Time, const std::string& l) { lines.push_back(l); });
  const uint32_t entry = *b.symbol("entry");
  ASSERT_EQ(b.run_for(sim::millis(10)), StopReason::Fault);
  // Two fault reports: the HardFault, then the lock-up; their first lines.
  std::vector<std::string> heads;
  for (const std::string& l : lines)
    if (l.find("fault:  ") == std::string::npos) heads.push_back(l);
  ASSERT_EQ(heads.size(), 2u);
  char first[120];
  std::snprintf(first, sizeof first,
                "fault: HardFault at 0x%08X <entry> (invalid state (reset vector with the Thumb bit clear))", entry);
  EXPECT_NE(heads[0].find(first), std::string::npos) << heads[0];
  EXPECT_NE(heads[1].find("fault: lock-up at 0x2000"), std::string::npos) << heads[1];
  EXPECT_NE(heads[1].find("in the HardFault handler)"), std::string::npos) << heads[1];
  EXPECT_TRUE(b.fault().locked_up);
  // The frame at the top of the main stack: return address `entry`, xPSR
  // with T clear and IPSR 0.
  EXPECT_EQ(b.read32(0x20004000 - 8), entry);
  EXPECT_EQ(b.read32(0x20004000 - 4) & 0x0100003F, 0u);
}

}  // namespace
