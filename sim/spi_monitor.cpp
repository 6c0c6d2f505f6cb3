// SPI bus monitor; see spi_monitor.h.
#include "spi_monitor.h"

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
  // Last, so that both handlers have a present level to compare with from their first call.
  reset();
}

void SpiBusMonitor::reset() {
  frames_.clear();
  in_frame_ = false;
  ss_level_ = ctx_.wiring.net_level(kSsPort, kSsPin, ctx_.now());
  sclk_level_ = ctx_.wiring.net_level(kSclkPort, kSclkPin, ctx_.now());
}

void SpiBusMonitor::clear() {
  frames_.clear();
  in_frame_ = false;
}

void SpiBusMonitor::on_select(bool level, Time at) {
  // A call that repeats the known level is no edge; without this a second low would restart the
  // frame and lose its bits.
  if (level == ss_level_) return;
  ss_level_ = level;
  const Time now = at;
  if (!level) {
    current_ = SpiFrame{};
    current_.start = now;
    in_frame_ = true;
    return;
  }
  // A rise counts only after a fall seen since the last reset() or clear(), so a frame cut by
  // either is dropped whole.
  if (!in_frame_) return;
  in_frame_ = false;
  if (current_.bits == 0) return;  // no clock: no frame
  current_.end = now;
  frames_.push_back(current_);
  ctx_.trace.emit(TraceCat::Spi, now, "tx=0x%04X rx=0x%04X", current_.tx, current_.rx);
}

void SpiBusMonitor::on_clock(bool level, Time at) {
  if (level == sclk_level_) return;
  sclk_level_ = level;
  // Data is sampled on rising clock edges, and only while the select line is low.
  if (!level || !in_frame_) return;
  const Time now = at;
  // The first bit on the wire ends up highest: 1, 0, 1 shifted into 0 gives 1, 2, 5.
  current_.tx = (current_.tx << 1) | (ctx_.wiring.net_level(kMosiPort, kMosiPin, now) ? 1u : 0u);
  current_.rx = (current_.rx << 1) | (ctx_.wiring.net_level(kMisoPort, kMisoPin, now) ? 1u : 0u);
  ++current_.bits;
}

}  // namespace sim
