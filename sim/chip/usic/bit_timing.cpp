// Bit timing of a serial channel; see bit_timing.h.
#include "chip/usic/bit_timing.h"

namespace sim::usic {

using namespace fld;

bool divider_tick(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, Tick& t) {
  const uint64_t step = FDR_STEP.get(fdr);
  const uint32_t dm = FDR_DM.get(fdr);
  t = Tick{};
  if (mclk_hz == 0) return false;
  if (dm == 2) {  // fractional: f x step / 1024
    if (step == 0) return false;
    // Duration of one unit as a fraction: at 32 MHz with step 177 it is 1024e12 / (32e6 x 177),
    // about 180791 ps, kept unrounded.
    t.num = static_cast<unsigned __int128>(1024) * kPicosPerSecond;
    t.den = mclk_hz * step;
  } else if (dm == 1) {  // normal: f / (1024 - step)
    t.num = static_cast<unsigned __int128>(1024 - step) * kPicosPerSecond;
    t.den = mclk_hz;
  } else {
    return false;
  }
  // Halving the frequency doubles the period, in either divider mode.
  if (BRG_PPPEN.on(brg)) t.num *= 2;
  return true;
}

// pdiv is the divider itself, PDIV + 1, not the raw field.
uint64_t quanta_source_units(uint32_t sel, uint64_t pdiv) {
  switch (sel) {
    case 0: return pdiv;
    case 1: return 1;
    case 2: return 2 * pdiv;
    default: return 2;
  }
}

bool time_quantum(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, Tick& tq) {
  // Without a clock tq is the zero tick, and the product below leaves its num at 0, so valid()
  // stays false.
  const bool clock = divider_tick(mclk_hz, fdr, brg, tq);
  const uint64_t pdiv = BRG_PDIV.get(brg) + 1;
  tq.num *= quanta_source_units(BRG_CTQSEL.get(brg), pdiv) * (BRG_PCTQ.get(brg) + 1);
  return clock;
}

bool shift_timing(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, uint32_t pcr, ShiftTiming& t) {
  if (!divider_tick(mclk_hz, fdr, brg, t.unit)) return false;
  const uint64_t pdiv = BRG_PDIV.get(brg) + 1;
  t.half = pdiv;
  // Units per quantum times quanta: divider 3, CTQSEL 0, PCTQ 0 and DCTQ 15 give 3 x 1 x 16 = 48.
  t.lead = quanta_source_units(BRG_CTQSEL.get(brg), pdiv) * (BRG_PCTQ.get(brg) + 1) * (BRG_DCTQ.get(brg) + 1);
  t.iw = quanta_source_units(PCR_CTQSEL1.get(pcr), pdiv) * (PCR_PCTQ1.get(pcr) + 1) * (PCR_DCTQ1.get(pcr) + 1);
  return true;
}

}  // namespace sim::usic
