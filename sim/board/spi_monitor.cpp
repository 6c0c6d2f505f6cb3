// SPI bus monitor; see spi_monitor.h.
#include "board/spi_monitor.h"

namespace sim {

namespace {
constexpr int kSsPort = 0, kSsPin = 9;
constexpr int kSclkPort = 0, kSclkPin = 7;
constexpr int kMosiPort = 1, kMosiPin = 1;
constexpr int kMisoPort = 1, kMisoPin = 0;
}  // namespace

SpiBusMonitor::SpiBusMonitor(Context& ctx) : ctx_(ctx) {
  ctx_.wiring.on_net(kSsPort, kSsPin, [this](const Waveform& w, Time at) { on_select(w.level_at(at), at); });
  ctx_.wiring.on_net(kSclkPort, kSclkPin, [this](const Waveform& w, Time at) { on_clock(w.level_at(at), at); });
  reset();
}

void SpiBusMonitor::reset() {
  s_ = State{};
  s_.ss_level = ctx_.wiring.net_level(kSsPort, kSsPin, ctx_.now());
  s_.sclk_level = ctx_.wiring.net_level(kSclkPort, kSclkPin, ctx_.now());
}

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
  s_.current.tx = (s_.current.tx << 1) | (ctx_.wiring.net_level(kMosiPort, kMosiPin, now) ? 1u : 0u);
  s_.current.rx = (s_.current.rx << 1) | (ctx_.wiring.net_level(kMisoPort, kMisoPin, now) ? 1u : 0u);
  ++s_.current.bits;
}

}  // namespace sim
