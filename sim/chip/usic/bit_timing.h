// Bit timing of a serial channel: the fractional divider (FDR), the
// baud-rate generator (BRG) and the time quanta they make of the serial
// clock, which is MCLK on this board.
//
// What it models
// - FDR fractional mode (0x8000): f = MCLK x step / 1024; normal mode
//   (0x4000): f = MCLK / (1024 - step).  BRG bit 4 halves that (the 2:1
//   pre-divider); the result is the divider input, the "unit" the other
//   times are counted in.  The divider factor PDIV + 1 gives f_PDIV.
// - The time quanta run at the BRG CTQSEL source divided by PCTQ + 1; the
//   sources are f_PDIV, the divider input, the shift clock f_PDIV / 2 and
//   the master clock (the divider input / 2).  A UART bit is DCTQ + 1
//   quanta: 115200 baud at 32 MHz is step 177 / 1024, divider 3 and 16
//   quanta, 115234.4 bit/s.  The SPI shift clock is f_PDIV / 2: step
//   992 / 1024 with divider 155 is 100 kHz exactly.  The SPI leading,
//   trailing, inter-word and next-frame delays are quanta of BRG (or, for
//   the last two, of the PCR CTQSEL1 source, PCTQ1 and DCTQ1).
// - Durations are exact fractions of a picosecond (Tick): the protocols
//   count event times from the start of each frame (SPI: of each word or
//   delay), so that they do not drift.  The clock, FDR and BRG are taken
//   when a frame starts: a change applies from the next frame on.
//
// What it does not model (a setting that asks for it is reported once per
// channel, unless said otherwise)
// - External divider inputs and timing measurement (BRG CLKSEL, TMEN): the
//   divider input is always the fractional divider's output.
// - The FDR RESULT counter (it reads 0; not reported).
#pragma once

#include <cstdint>

#include "base/sim_time.h"
#include "chip/usic/fields.h"

namespace sim::usic {

// Duration of one unit of a clock: num / den picoseconds, exactly.
struct Tick {
  unsigned __int128 num = 0;
  uint64_t den = 0;
  bool valid() const { return den != 0 && num != 0; }
  Time after(Time start, uint64_t n) const {
    return start + static_cast<Time>((static_cast<unsigned __int128>(n) * num + den / 2) / den);
  }
};

// Period of the divider's input after the 2:1 pre-divider; false (and a
// zero tick) when the fractional divider delivers no clock.
bool divider_tick(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, Tick& t);

// Units of the divider input per period of a time-quanta source: 0 f_PDIV,
// 1 the divider input, 2 the shift clock, 3 the master clock.
uint64_t quanta_source_units(uint32_t sel, uint64_t pdiv);

// Duration of one time quantum of BRG (CTQSEL, PCTQ); false when there is
// no clock (the tick is then zero).
bool time_quantum(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, Tick& tq);

// Time quanta per UART bit.
constexpr uint32_t quanta_per_bit(uint32_t brg) { return fld::BRG_DCTQ.get(brg) + 1; }

// The timing of an SPI frame, in units of the divider input.
struct ShiftTiming {
  Tick unit;
  uint64_t half = 1;  // half a shift-clock period
  uint64_t lead = 0;  // the leading and trailing delays
  uint64_t iw = 0;    // the inter-word and next-frame delays
};

// The SPI frame timing of the clock, FDR, BRG and PCR; false when there is
// no clock.
bool shift_timing(uint64_t mclk_hz, uint32_t fdr, uint32_t brg, uint32_t pcr, ShiftTiming& t);

}  // namespace sim::usic
