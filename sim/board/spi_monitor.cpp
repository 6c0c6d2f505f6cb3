// SPI bus monitor; see spi_monitor.h.
#include "board/spi_monitor.h"

#include "board/board_pins.h"

namespace sim {

namespace {
constexpr Pin kSs = board_pin("SS0");
constexpr Pin kSclk = board_pin("SCLK");
constexpr Pin kMosi = board_pin("MOSI");
constexpr Pin kMiso = board_pin("MISO");
}  // namespace

// Both handlers reduce the waveform to its level at the time of the change, which on_select() and
// on_clock() compare with the level they saw last.
SpiBusMonitor::SpiBusMonitor(Context& ctx) : ctx_(ctx) {
  ctx_.wiring.on_net(kSs.port, kSs.pin, [this](const Waveform& w, Time at) { on_select(w.level_at(at), at); });
  ctx_.wiring.on_net(kSclk.port, kSclk.pin, [this](const Waveform& w, Time at) { on_clock(w.level_at(at), at); });
  reset();
}

// Takes both levels from the nets as they are now, so only a later change counts as an edge.
// Recording on or off is outside State and survives.
void SpiBusMonitor::reset() {
  s_ = State{};
  s_.ss_level = ctx_.wiring.net_level(kSs.port, kSs.pin, ctx_.now());
  s_.sclk_level = ctx_.wiring.net_level(kSclk.port, kSclk.pin, ctx_.now());
}

// Keeps the tracked levels, so edge detection goes on unbroken; clock edges are then ignored until
// slave select falls again.
void SpiBusMonitor::clear() {
  s_.frames.clear();
  s_.in_frame = false;
}

void SpiBusMonitor::on_select(bool level, Time at) {
  if (level == s_.ss_level) return;
  s_.ss_level = level;
  const Time now = at;
  if (!level) {
    s_.current = SpiFrame{};
    s_.current.start = now;
    s_.in_frame = true;
    return;
  }
  if (!s_.in_frame) return;
  s_.in_frame = false;
  if (s_.current.bits == 0) return;  // no clock: no frame
  s_.current.end = now;
  if (recording_) s_.frames.push_back(s_.current);
  ctx_.trace.emit(TraceCat::Spi, now, "tx=0x%04X rx=0x%04X", s_.current.tx, s_.current.rx);
}

void SpiBusMonitor::on_clock(bool level, Time at) {
  if (level == s_.sclk_level) return;
  s_.sclk_level = level;
  if (!level || !s_.in_frame) return;
  const Time now = at;
  // Shifts the new bit in at the bottom: samples 1, 0, 1 give 0b101. The count in bits goes on
  // past 32, while the oldest data bits drop out of the word.
  s_.current.tx = (s_.current.tx << 1) | (ctx_.wiring.net_level(kMosi.port, kMosi.pin, now) ? 1u : 0u);
  s_.current.rx = (s_.current.rx << 1) | (ctx_.wiring.net_level(kMiso.port, kMiso.pin, now) ? 1u : 0u);
  ++s_.current.bits;
}

}  // namespace sim
