// CCU40, the capture/compare unit of the VEK1302: module registers and four
// 16-bit timer slices CC40..CC43.  Block 0x48040000, 0x500 bytes: module at
// +0x000, slice k at +0x100 x (k + 1).  Counts PCLK.
//
// Modelled: each slice as an edge-aligned up-counter.  A slice counts while
// its timer runs (TCST bit 0, set by TCSET, cleared by TCCLR), the module
// prescaler runs (GSTAT bit 8, set by GIDLC bit 8, cleared by GIDLS bit 8)
// and the slice is out of idle (GSTAT bit k, cleared by GIDLC bit k, set by
// GIDLS bit k).  It counts at PCLK / 2^prescaler from 0 up to PR, then
// wraps to 0.  Its output is passive while the count is below CR and active
// from CR on; PSL bit 0 is the passive level.  So CR = 0 keeps the output
// active and CR > PR keeps it passive; otherwise the output is a pulse train,
// published on Signal::CCU40_OUTk as a periodic Waveform whose edges follow
// from the time the count started (no edge costs anything).
//
// Shadow transfer: PRS and CRS (16 bits) reach PR and CR, DITS reaches DIT,
// and PSC reaches the prescaler in effect, on a request in GCSS (slice k:
// bit 4k period and compare, 4k+1 dither, 4k+2 prescaler).  A request for a
// slice whose timer is stopped is carried out at once; for a running slice
// it is pending (GCST, same bits) until the end of the current period, when
// the count wraps to 0.  GCSC clears pending requests.  Stopping a slice
// carries out what is pending.  A PSC write to a stopped slice also takes
// effect at once.  Each new period, compare or prescaler value that takes
// effect on a counting slice, and every start of counting, is traced
// ("pwm: PWM1 1000.00 Hz 50.00 %"; slice 0 is the board's PWM1, slice 2
// PWM2, slices 1 and 3 CC41 and CC43).
//
// TIMER reads the count computed from the time; a write sets it (a count
// above PR runs on up to 0xFFFF before it wraps to 0).  While a slice does
// not count its output holds the compare state it had (passive at power-on)
// at the passive level now in PSL.  A PCLK change re-times counting slices
// from the moment of the change.
//
// Not modelled (reported once when enabled): centre-aligned counting,
// single-shot mode, timer clear on shadow transfer and the other TC
// functions, dithering, the floating prescaler, external events and capture
// (CMC), multi-channel mode, interrupts and service requests (INTE; INTS
// only holds what SWS/SWR set and clear).  The slice status bits of GCST,
// the capture registers CV0..3 and ECRD0..1 read 0; MIDR reads kMidr.
// INS, FPC, FPCS, DITS and SRS are stored and read back, GCTRL and CMC the
// bits their fields name (GCTRL's other bits are reported and read 0).
//
// A write while the CCU40 clock is gated (SCU) is ignored and reported;
// reads work.  Byte and halfword accesses act on their lanes of the word.
// Other words read 0 and ignore writes, reported once each.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "base/device.h"
#include "chip/ccu4_regs.h"

namespace sim {

class Ccu4 : public MmioDevice {
 public:
  // Register offsets and fields, from the unit's register table (ccu4_regs.h).
  struct Reg {
    // module
    static constexpr uint32_t GCTRL = regs::offset(ccu4::kModuleRegs, "GCTRL");
    static constexpr uint32_t GSTAT = regs::offset(ccu4::kModuleRegs, "GSTAT");
    static constexpr uint32_t GIDLS = regs::offset(ccu4::kModuleRegs, "GIDLS");
    static constexpr uint32_t GIDLC = regs::offset(ccu4::kModuleRegs, "GIDLC");
    static constexpr uint32_t GCSS = regs::offset(ccu4::kModuleRegs, "GCSS");
    static constexpr uint32_t GCSC = regs::offset(ccu4::kModuleRegs, "GCSC");
    static constexpr uint32_t GCST = regs::offset(ccu4::kModuleRegs, "GCST");
    static constexpr uint32_t MIDR = regs::offset(ccu4::kModuleRegs, "MIDR");
    // slice (offsets within the slice's 0x100 bytes)
    static constexpr uint32_t INS = regs::offset(ccu4::kSliceRegs, "INS");
    static constexpr uint32_t CMC = regs::offset(ccu4::kSliceRegs, "CMC");
    static constexpr uint32_t TCST = regs::offset(ccu4::kSliceRegs, "TCST");
    static constexpr uint32_t TCSET = regs::offset(ccu4::kSliceRegs, "TCSET");
    static constexpr uint32_t TCCLR = regs::offset(ccu4::kSliceRegs, "TCCLR");
    static constexpr uint32_t TC = regs::offset(ccu4::kSliceRegs, "TC");
    static constexpr uint32_t PSL = regs::offset(ccu4::kSliceRegs, "PSL");
    static constexpr uint32_t DIT = regs::offset(ccu4::kSliceRegs, "DIT");
    static constexpr uint32_t DITS = regs::offset(ccu4::kSliceRegs, "DITS");
    static constexpr uint32_t PSC = regs::offset(ccu4::kSliceRegs, "PSC");
    static constexpr uint32_t FPC = regs::offset(ccu4::kSliceRegs, "FPC");
    static constexpr uint32_t FPCS = regs::offset(ccu4::kSliceRegs, "FPCS");
    static constexpr uint32_t PR = regs::offset(ccu4::kSliceRegs, "PR");
    static constexpr uint32_t PRS = regs::offset(ccu4::kSliceRegs, "PRS");
    static constexpr uint32_t CR = regs::offset(ccu4::kSliceRegs, "CR");
    static constexpr uint32_t CRS = regs::offset(ccu4::kSliceRegs, "CRS");
    static constexpr uint32_t TIMER = regs::offset(ccu4::kSliceRegs, "TIMER");
    static constexpr uint32_t CV0 = regs::offset(ccu4::kSliceRegs, "CV");
    static constexpr uint32_t CV3 = CV0 + 12;
    static constexpr uint32_t INTS = regs::offset(ccu4::kSliceRegs, "INTS");
    static constexpr uint32_t INTE = regs::offset(ccu4::kSliceRegs, "INTE");
    static constexpr uint32_t SRS = regs::offset(ccu4::kSliceRegs, "SRS");
    static constexpr uint32_t SWS = regs::offset(ccu4::kSliceRegs, "SWS");
    static constexpr uint32_t SWR = regs::offset(ccu4::kSliceRegs, "SWR");
    static constexpr uint32_t ECRD0 = regs::offset(ccu4::kSliceRegs, "ECRD0");
    static constexpr uint32_t ECRD1 = regs::offset(ccu4::kSliceRegs, "ECRD1");
    static constexpr uint32_t kSliceStride = ccu4::kSliceStride;
    static constexpr uint32_t kBlockSize = ccu4::kSize;
  };
  static constexpr int kSlices = 4;
  // Fields.
  static constexpr uint32_t kGstatIdle =
      regs::row_mask(ccu4::kModuleRegs, "GSTAT", "IDLE%u");  // GSTAT/GIDLS/GIDLC: slice idle
  static constexpr uint32_t kPrescalerRun =
      regs::field(ccu4::kModuleRegs, "GSTAT", "PRUN").mask();  // GIDLC sets, GIDLS clears
  static constexpr uint32_t kShadowPeriod =
      regs::field(ccu4::kModuleRegs, "GCSS", "SE%u").mask();  // GCSS/GCSC/GCST, shifted by 4 x slice
  static constexpr uint32_t kShadowDither = regs::field(ccu4::kModuleRegs, "GCSS", "DSE%u").mask();
  static constexpr uint32_t kShadowPrescaler = regs::field(ccu4::kModuleRegs, "GCSS", "PSE%u").mask();
  static constexpr uint32_t kShadowAll = regs::fields_mask(ccu4::kModuleRegs, "GCSC");
  static constexpr uint32_t kTimerRun =
      regs::field(ccu4::kSliceRegs, "TCST", "RUN").mask();  // TCST, TCSET, TCCLR bit 0
  static constexpr uint32_t kTimerClear = regs::field(ccu4::kSliceRegs, "TCCLR", "CLEAR").mask();
  static constexpr uint32_t kDitherClear = regs::field(ccu4::kSliceRegs, "TCCLR", "DITHER").mask();
  static constexpr uint32_t kCount = regs::field(ccu4::kSliceRegs, "TIMER", "COUNT").mask();  // 16-bit PR, CR, TIMER
  static constexpr uint32_t kMidr = regs::reset_value(ccu4::kModuleRegs, "MIDR");

  explicit Ccu4(Context& ctx);
  const char* name() const override { return "CCU40"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  bool read_changes_alone(uint32_t offset) const override;  // TIMER, while the slice counts
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // The count of slice k now, as TIMER reads.
  uint32_t count(int k) const;
  bool counting(int k) const { return s_.slice[k].counting; }

 private:
  struct SliceState {
    uint32_t ins = 0, cmc = 0, tc = 0, psl = 0;
    uint32_t dit = 0, dits = 0, psc = 0, fpc = 0, fpcs = 0;
    uint32_t pr = 0, prs = 0, cr = 0, crs = 0;
    uint32_t ints = 0, inte = 0, srs = 0;
    bool run = false;        // TCST bit 0
    uint32_t prescaler = 0;  // the prescaler in effect
    // The count: base_count at base_time, counting from then on at
    // base_pclk / 2^prescaler while `counting`.
    bool counting = false;
    Time base_time = 0;
    uint32_t base_count = 0;
    uint32_t base_pclk = 0;
    bool active = false;      // compare state held while not counting
    uint64_t traced = ~0ull;  // key of the last pwm trace line
    uint32_t reported = 0;    // unmodelled features already reported
  };

 public:
  // The model's whole state as one value (registers, counts, what was
  // reported, the handles of the slices' wrap events), for the board's
  // snapshots; it is restored together with the event queue and the wiring,
  // and tells nobody.
  struct State {
    uint32_t gctrl = 0;
    uint32_t idle = regs::reset_value(ccu4::kModuleRegs, "GSTAT") & kGstatIdle;  // all slices idle
    bool prescaler_run = false;
    uint32_t gcst = 0;  // pending shadow transfers
    std::array<SliceState, kSlices> slice{};
    std::array<EventQueue::Id, kSlices> wrap_event{};
    std::bitset<Reg::kBlockSize / 4> reported;
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)
  EventQueue::Action event_action(const EventTag& tag) override {
    const int k = static_cast<int>(tag.arg);
    return tag.kind == 0 && k >= 0 && k < kSlices ? EventQueue::Action([this, k] { on_wrap(k); }) : nullptr;
  }

 private:
  uint32_t read_word(uint32_t offset, bool effects);
  void write_word(uint32_t offset, uint32_t value);
  uint32_t stored_word(uint32_t offset) const;
  uint32_t read_module(uint32_t offset, bool effects);
  void write_module(uint32_t offset, uint32_t value);
  uint32_t read_slice(int k, uint32_t offset, bool effects);
  void write_slice(int k, uint32_t offset, uint32_t value);

  // Timing.
  Time ticks_to_time(const SliceState& s, uint64_t ticks) const;
  uint64_t ticks_until(const SliceState& s, Time t) const;
  uint32_t count_at(const SliceState& s, Time t) const;
  void hold(int k);    // brings the count base to now; stops the count running on
  void resume(int k);  // counts on from now if the slice should, then update()
  void transfer(int k, uint32_t bits);
  void on_wrap(int k);
  void update(int k);  // publishes the output and (re)schedules the wrap event
  void trace_pwm(int k);
  void report(int k, uint32_t feature, const char* what);

  Context& ctx_;
  State s_;
};

}  // namespace sim
