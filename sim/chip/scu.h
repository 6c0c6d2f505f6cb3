// System control unit (SCU) of the VEK1302: the clock control register,
// the write protection of the protected clock registers, and the gating of
// the peripheral clocks.  Block 0x40010000, 0x400 bytes.
//
// Registers modelled (offsets from the block base):
//   PASSWD    +0x024  write protection.  Writing access code 0xC0 opens the
//                     protected registers, 0xC3 closes them; any other code
//                     is ignored and reported.  Bit 2 reads 1 while they are
//                     closed; the other bits read 0.  Power-on: closed.  A
//                     write's bit 2 is ignored (the status bit is read-only):
//                     the code is bits 7:3 and 1:0.
//   CLKCR     +0x300  FDIV 7:0, IDIV 15:8, PCLK source 16, RTC clock source
//                     19:17, adjust field 29:20, settle flag 30 (read-only),
//                     bit 31 kept as written.  Reset 0x3FF00400: MCLK 8 MHz.
//   PWRSVCR   +0x304  stored, no effect.
//   CGATSTAT0 +0x308  read-only: 1 = the peripheral's clock is gated.
//   CGATSET0  +0x30C  write 1 to gate; reads 0.
//   CGATCLR0  +0x310  write 1 to ungate; reads 0.
//   OSCCSR    +0x314  stored, no effect.
// CLKCR, CGATSET0 and CGATCLR0 are protected: a write while the protection
// is closed is ignored and reported.
//
// Clocks: MCLK = 32 MHz / (IDIV + FDIV / 256), computed as
// (4,096,000,000 / (IDIV x 256 + FDIV)) x 2 in integer Hz, so that the board
// runs exactly at the frequency the firmware's own clock arithmetic reports;
// IDIV 0 runs MCLK undivided at 32 MHz (FDIV then has no effect).  PCLK is
// MCLK, or twice MCLK while CLKCR bit 16 is set.  A new divider takes effect
// with the write; the clocks are published through Context::set_clocks().
//
// Choices where the hardware description is silent:
//   - Opening the protection takes effect at once: PASSWD bit 2 reads 0 on
//     the read that follows the unlock write.
//   - The settle flag (CLKCR bit 30) reads 1 for kSettleCycles cycles of the
//     new MCLK after every accepted CLKCR write and after every accepted
//     CGATCLR0 write with at least one bit set; a further such write
//     restarts the interval.
//   - CGATSTAT0 implements the gate bits of VADC (0), CCU40 (2), USIC0 (3),
//     WDT (9) and RTC (10), all gated at power-on; other bits written to
//     CGATSET0/CGATCLR0 are ignored.
//   - The RTC clock source, the adjust field, PWRSVCR and OSCCSR are stored
//     and read back but change nothing (no RTC or oscillator is modelled).
//   - Every other word of the block reads 0 and ignores writes, reported
//     once per word.  Byte and halfword accesses act on their lanes of the
//     word (the other lanes of a stored register keep their value).
#pragma once

#include <bitset>
#include <cstdint>

#include "base/device.h"
#include "chip/scu_regs.h"

namespace sim {

class Scu : public MmioDevice {
 public:
  // Register offsets (from the unit's base) and fields, from the unit's
  // register table (scu_regs.h).
  struct Reg {
    static constexpr uint32_t kClk = regs::block(scu::kBlocks, "SCU_CLK").base;
    static constexpr uint32_t PASSWD = regs::offset(scu::kGeneralRegs, "PASSWD");
    static constexpr uint32_t CLKCR = kClk + regs::offset(scu::kClkRegs, "CLKCR");
    static constexpr uint32_t PWRSVCR = kClk + regs::offset(scu::kClkRegs, "PWRSVCR");
    static constexpr uint32_t CGATSTAT0 = kClk + regs::offset(scu::kClkRegs, "CGATSTAT0");
    static constexpr uint32_t CGATSET0 = kClk + regs::offset(scu::kClkRegs, "CGATSET0");
    static constexpr uint32_t CGATCLR0 = kClk + regs::offset(scu::kClkRegs, "CGATCLR0");
    static constexpr uint32_t OSCCSR = kClk + regs::offset(scu::kClkRegs, "OSCCSR");
    static constexpr uint32_t kBlockSize = scu::kSize;
  };
  static constexpr uint32_t kUnlockCode = 0xC0;
  static constexpr uint32_t kLockCode = 0xC3;
  static constexpr uint32_t kPasswdCode = regs::writable(scu::kGeneralRegs, "PASSWD");  // PASS and MODE
  static_assert((kUnlockCode & ~kPasswdCode) == 0 && (kLockCode & ~kPasswdCode) == 0);
  static constexpr uint32_t kPasswdProtected = regs::field(scu::kGeneralRegs, "PASSWD", "PROTECTED").mask();
  static constexpr uint32_t kClkcrFdiv = regs::field(scu::kClkRegs, "CLKCR", "FDIV").mask();
  static constexpr uint32_t kClkcrIdiv = regs::field(scu::kClkRegs, "CLKCR", "IDIV").mask();
  static constexpr uint32_t kClkcrPclkSel = regs::field(scu::kClkRegs, "CLKCR", "PCLKSEL").mask();
  static constexpr uint32_t kClkcrSettle = regs::field(scu::kClkRegs, "CLKCR", "SETTLE").mask();
  static constexpr uint32_t kClkcrReset = regs::reset_value(scu::kClkRegs, "CLKCR");
  static constexpr uint32_t kGateBits = regs::fields_mask(scu::kClkRegs, "CGATSTAT0");
  static constexpr uint32_t kGateReset = regs::reset_value(scu::kClkRegs, "CGATSTAT0");  // all gated
  static constexpr uint32_t kSettleCycles = 40;

  explicit Scu(Context& ctx);
  const char* name() const override { return "SCU"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  bool locked() const { return s_.locked; }
  // MCLK in Hz for a CLKCR value.
  static uint32_t mclk_for(uint32_t clkcr);

  // The registers and the scheduled end of settling as one value, for the
  // board's snapshots (restored together with the event queue).
  struct State {
    bool locked = true;
    uint32_t clkcr = kClkcrReset;  // without the settle flag
    uint32_t pwrsvcr = 0;
    uint32_t cgatstat0 = kGateReset;
    uint32_t osccsr = 0;
    Time settle_until = 0;  // the settle flag reads 1 before this time
    EventQueue::Id settle_event = 0;
    std::bitset<Reg::kBlockSize / 4> reported;  // reserved words already reported
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)
  EventQueue::Action event_action(const EventTag& tag) override {
    return tag.kind == 0 ? EventQueue::Action([this] { settled(); }) : nullptr;
  }

 private:
  uint32_t read_word(uint32_t offset, bool effects);
  void write_word(uint32_t offset, uint32_t value);
  uint32_t stored_word(uint32_t offset) const;  // for lane merging of narrow writes
  bool check_unlocked(const char* reg, uint32_t value);
  void start_settling();
  void settled();
  void update();  // publishes clocks and the gate mask

  Context& ctx_;
  State s_;
};

}  // namespace sim
