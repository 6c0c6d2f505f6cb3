// Watchdog timer (WDT) of the VEK1302: a count that the firmware must
// restart (service) inside a window, or the watchdog asks for a system
// reset.  Block 0x40020000, 0x20 bytes (wdt_regs.h).
//
// Registers (offsets from the block base):
//   ID      +0x00  read-only: module identification, 0x00ADC000
//   CTR     +0x04  ENB (bit 0) runs the count, PRE (bit 1) selects the
//                  pre-warning; DSP (bit 4) and SPW (15:8) are stored
//   SRV     +0x08  write-only: 0xABADCAFE services; reads 0
//   TIM     +0x0C  read-only: the count
//   WLB     +0x10  window lower bound, reset 0
//   WUB     +0x14  window upper bound, reset 0xFFFFFFFF
//   WDTSTS  +0x18  read-only: ALMS (bit 0), the pre-warning alarm
//   WDTCLR  +0x1C  write-only: ALMC (bit 0) clears ALMS; reads 0
//
// The count runs at 32.768 kHz (the standby clock) while CTR.ENB is set;
// count k is reached k x 30517578.125 ps after the count started at 0,
// rounded to the picosecond.  It holds its value while ENB is clear.  A
// service (SRV = 0xABADCAFE) with the count at WLB or above restarts it at
// 0.  The count passing WUB (reading WUB + 1, or wrapping past 0xFFFFFFFF)
// is a time-out: one event in the board's queue, none per count.  With
// CTR.PRE the first time-out raises the alarm (ALMS) and restarts the
// count; a time-out while ALMS is set, or any time-out without PRE, a
// service below WLB and a service with another word ask for a system
// reset.
//
// Not modelled, and said so:
//   - The system reset itself: the board has no path from a peripheral to a
//     reset.  A reset request is reported on the trace ("guest: WDT: ...:
//     system reset request, not modelled") and the watchdog alone goes back
//     to its reset state (stopped, count 0), as it would after the reset;
//     the core and the other peripherals go on.
//   - The pre-warning's service request (an interrupt through the system
//     control unit): ALMS is set, nothing is signalled.
//   - The service indication output (SPW) and the debug suspend (DSP):
//     stored only.  (The board's time does not pass while a debugger holds
//     the core anyway.)
//
// Choices where the hardware description is silent:
//   - The clock gate (CGATSTAT0 bit 9, gated at power-on) closes the bus
//     interface only: while it is gated, writes are ignored and reported,
//     reads give the registers, and a count that runs goes on.
//   - WUB written below the count times out at once; enabling the count
//     goes on from the value it holds.
//   - Byte and halfword writes act on their lanes of the word: the other
//     lanes of CTR, WLB and WUB keep their value, those of SRV and WDTCLR
//     are 0 (so a narrow write to SRV is another word).  Writes to the
//     read-only registers are ignored and reported.
#pragma once

#include <cstdint>

#include "base/device.h"
#include "chip/wdt_regs.h"

namespace sim {

class Wdt : public MmioDevice {
 public:
  struct Reg {  // offsets, from the register table (wdt_regs.h)
    static constexpr uint32_t ID = regs::offset(wdt::kRegs, "ID");
    static constexpr uint32_t CTR = regs::offset(wdt::kRegs, "CTR");
    static constexpr uint32_t SRV = regs::offset(wdt::kRegs, "SRV");
    static constexpr uint32_t TIM = regs::offset(wdt::kRegs, "TIM");
    static constexpr uint32_t WLB = regs::offset(wdt::kRegs, "WLB");
    static constexpr uint32_t WUB = regs::offset(wdt::kRegs, "WUB");
    static constexpr uint32_t WDTSTS = regs::offset(wdt::kRegs, "WDTSTS");
    static constexpr uint32_t WDTCLR = regs::offset(wdt::kRegs, "WDTCLR");
  };
  static constexpr uint32_t kServiceWord = 0xABADCAFE;
  static constexpr uint64_t kClockHz = 32768;

  explicit Wdt(Context& ctx);
  const char* name() const override { return "WDT"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  bool read_is_pure(uint32_t offset) const override;        // all but TIM
  bool read_changes_alone(uint32_t offset) const override;  // TIM, while it counts
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // The registers, the count's start and the time-out's event.
  struct State {
    uint32_t ctr = 0;
    uint32_t wlb = 0;
    uint32_t wub = regs::reset_value(wdt::kRegs, "WUB");
    bool alarm = false;
    uint32_t from = 0;   // the count when it last started or stopped ...
    Time from_time = 0;  // ... and when
    EventQueue::Id timeout = 0;
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)
  EventQueue::Action event_action(const EventTag& tag) override {
    return tag.kind == 0 ? EventQueue::Action([this] { timeout(); }) : nullptr;
  }

 private:
  bool counting() const;
  uint32_t count() const;  // TIM now
  void restart(uint32_t from);
  void schedule_timeout();
  void timeout();
  void service(uint32_t word);
  void request_reset(const char* why);
  uint32_t read_word(uint32_t offset, bool effects);
  void write_word(uint32_t offset, uint32_t value);

  Context& ctx_;
  State s_;
};

}  // namespace sim
