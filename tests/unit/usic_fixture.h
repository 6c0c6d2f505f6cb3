// A bare board for the serial unit's tests: a Context with USIC0, its
// outputs routed straight to their pins' nets and the outside drive of the
// two input pins straight to theirs (a stand-in for the port model), a
// record of every level change of the watched nets, and the register
// sequences the firmware uses to set up its console UART and SPI master.
// Time runs and registers are read under the check of the idle-skip
// contract (idle_contract.h): a change the core's idle watch would miss
// fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "board/console_terminal.h"
#include "chip/usic/usic.h"
#include "idle_contract.h"

namespace usic_test {

using namespace sim;

constexpr uint32_t kCh0 = 0x000;  // SPI master
constexpr uint32_t kCh1 = 0x200;  // console UART

struct Edge {
  Time at;
  bool level;
};

// The firmware's register sequences for the two channels, on any USIC0.
struct UsicProgram {
  MmioDevice* dev = nullptr;
  fwtest::IdleContract* contract = nullptr;  // reads checked by it, when there is one

  // --- registers ---------------------------------------------------------------
  uint32_t rd(uint32_t off) { return contract ? contract->read(*dev, off) : dev->read(off, 4); }
  void wr(uint32_t off, uint32_t v) { dev->write(off, v, 4); }
  void rmw(uint32_t off, uint32_t keep, uint32_t set) { wr(off, (rd(off) & keep) | set); }

  // --- the firmware's set-up sequences --------------------------------------------
  // Channel 1 as the console: 115200 baud at 32 MHz, 8N1, 16 quanta with the
  // majority decision at quantum 9, 8-word FIFOs at entries 32 (receive,
  // limit 7, event on rising level) and 40 (transmit, limit 1).
  void setup_console(uint32_t step = 177, uint32_t pdiv = 3, uint32_t quanta = 16) {
    const uint32_t c = kCh1;
    wr(c + usic::KSCFG, 0x3);
    rmw(c + usic::CCR, ~0xFu, 0);
    wr(c + usic::FDR, step | 0x8000);
    rmw(c + usic::BRG, 0xFC0080EF, ((quanta - 1) << 10) | ((pdiv - 1) << 16));
    wr(c + usic::PCR, (0u << 1) | ((quanta / 2 + 1) << 8) | 1);
    wr(c + usic::SCTR, (7u << 24) | 0x102);
    rmw(c + usic::SCTR, ~0u, 7u << 16);
    wr(c + usic::TCSR, 0x500);
    wr(c + usic::PSCR, 0xFFFFFFFF);
    wr(c + usic::CCR, 0);
    for (uint32_t dx : {0u, 3u, 5u}) rmw(c + usic::DXCR + 4 * dx, ~7u, 0);
    configure_tx_fifo(c, 40, 3, 1);
    configure_rx_fifo(c, 32, 3, 7);
    rmw(c + usic::CCR, ~0xFu, usic::kModeUart);
  }

  // Channel 0 as the SPI master: 100 kHz, 16-bit words MSB first, frames of
  // at most 64 bits, slave select 0 active low with 2 periods of leading and
  // trailing delay, 1 period between words, data in from input C (P1.0),
  // 16-word FIFOs at entries 16 (transmit, limit 1) and 0 (receive, limit 15).
  void setup_spi() {
    const uint32_t c = kCh0;
    wr(c + usic::KSCFG, 0x3);
    rmw(c + usic::CCR, ~0xFu, 0);
    wr(c + usic::FDR, 992 | 0x8000);
    rmw(c + usic::BRG, 0xFC0080EF, (1u << 10) | (154u << 16));
    wr(c + usic::SCTR, 0x073F0102);
    wr(c + usic::TCSR, 0x510);
    wr(c + usic::PCR, 0x0F);
    wr(c + usic::PSCR, 0xFFFFFFFF);
    wr(c + usic::CCR, 0);
    rmw(c + usic::PCR, ~0x8u, 0);                            // frame end mode off
    rmw(c + usic::SCTR, ~0u, 1);                             // MSB first
    rmw(c + usic::SCTR, 0xF0FFFFFF, 15u << 24);              // 16-bit words
    rmw(c + usic::SCTR, 0xFFC0FFFF, 63u << 16);              // frames of 64 bits
    rmw(c + usic::BRG, 0x2FFFFFFF, 0);                       // clock idle low, on SCLKOUT
    rmw(c + usic::BRG, 0xFFFF80FF, (1u << 8) | (1u << 10));  // 2 periods leading/trailing delay
    rmw(c + usic::PCR, 0xFFFFE00F, 2u << 4);                 // 1 period between words
    rmw(c + usic::PCR, ~0u, 1u << 24);
    rmw(c + usic::DXCR, ~0x50u, 0x10);
    rmw(c + usic::DXCR, ~7u, 2);
    rmw(c + usic::CCR, ~0xFu, usic::kModeSpi);
    rmw(c + usic::PCR, 0xFF00FFFF, 0x10000);
    rmw(c + usic::INPR, ~(7u << 16), 0);
    configure_tx_fifo(c, 16, 4, 1);
    configure_rx_fifo(c, 0, 4, 15);
  }

  void configure_tx_fifo(uint32_t c, uint32_t dptr, uint32_t size, uint32_t limit) {
    rmw(c + usic::TBCTR, ~(7u << 24), 0);
    rmw(c + usic::TBCTR, 0xF8FFC0C0, dptr | (limit << 8) | (size << 24));
  }
  void configure_rx_fifo(uint32_t c, uint32_t dptr, uint32_t size, uint32_t limit) {
    rmw(c + usic::RBCTR, ~(7u << 24), 0);
    rmw(c + usic::RBCTR, 0xEFFFC0C0, dptr | (limit << 8) | (size << 24) | (1u << 28));
  }

  uint32_t trbsr(uint32_t c) { return rd(c + usic::TRBSR); }
  bool rx_empty(uint32_t c) { return (trbsr(c) & usic::trbsr::REMPTY) != 0; }
  uint32_t rx_level(uint32_t c) { return (trbsr(c) >> 16) & 0x7F; }
  uint32_t tx_level(uint32_t c) { return (trbsr(c) >> 24) & 0x7F; }
};

class UsicBench : public UsicProgram {
 public:
  Context ctx;
  std::unique_ptr<Usic0> usic;
  std::unique_ptr<ConsoleTerminal> term;
  std::vector<std::string> trace;

  explicit UsicBench(uint32_t mclk_hz = 32'000'000) {
    ctx.set_clocks(mclk_hz, mclk_hz);
    ctx.set_gated_mask(0);
    ctx.trace.enable_all();
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { trace.push_back(line); });
    route(Signal::USIC0_CH1_DOUT, 1, 2);
    route(Signal::USIC0_CH0_DOUT, 1, 1);
    route(Signal::USIC0_CH0_SCLK, 0, 7);
    route(Signal::USIC0_CH0_SELO0, 0, 9);
    for (auto [port, pin] : {std::pair{1, 3}, std::pair{1, 0}})
      ctx.wiring.on_external(port, pin,
                             [this, port, pin](const Waveform& w, Time at) { ctx.wiring.set_net(port, pin, w, at); });
    for (auto [port, pin] :
         {std::pair{1, 2}, std::pair{1, 1}, std::pair{0, 7}, std::pair{0, 9}, std::pair{1, 3}, std::pair{1, 0}})
      ctx.wiring.on_net(port, pin, [this, port, pin](const Waveform& w, Time at) { record(port, pin, w, at); });
    usic = std::make_unique<Usic0>(ctx);
    dev = usic.get();
    contract_.watch(*usic, usic::kBlocks);
    contract = &contract_;
    for (const auto& [s, port, pin] : routes_) ctx.wiring.set_net(port, pin, ctx.wiring.signal(s), 0);
    edges_.clear();
  }

  void with_terminal(uint32_t baud = 115200) { term = std::make_unique<ConsoleTerminal>(ctx, baud); }

  // --- time ------------------------------------------------------------------
  void run_until(Time t) { contract_.run_until(t); }
  void run_for(Time d) { run_until(ctx.now() + d); }
  // Runs event by event until `done()` holds (checked before each event), at
  // most `timeout`; true when it held.
  template <class Pred>
  bool run_while_not(Pred done, Time timeout) {
    const Time end = ctx.now() + timeout;
    while (!done()) {
      const Time next = ctx.events.next_time();
      if (next > end) {
        run_until(end);
        return false;
      }
      run_until(next);
    }
    return true;
  }

  // --- pins -------------------------------------------------------------------------
  const std::vector<Edge>& edges(int port, int pin) { return edges_[{port, pin}]; }
  void clear_edges() { edges_.clear(); }
  // Level changes of a net from `from` on (the level it already had excluded).
  std::vector<Edge> changes(int port, int pin, Time from = 0) {
    std::vector<Edge> out;
    for (const Edge& e : edges(port, pin))
      if (e.at >= from) out.push_back(e);
    return out;
  }

 private:
  // Every level change a description brings (a UART frame carries several),
  // in place of what the one it replaces still had to come.
  void record(int port, int pin, const Waveform& w, Time at) {
    std::vector<Edge>& e = edges_[{port, pin}];
    while (!e.empty() && e.back().at >= at) e.pop_back();
    const auto add = [&e](Time t, bool level) {
      if (e.empty() || e.back().level != level) e.push_back({t, level});
    };
    add(at, w.level_at(at));
    if (!w.frame) return;
    for (Time t = w.next_change_after(at); t != kNever; t = w.next_change_after(t)) add(t, w.level_at(t));
  }

  void route(Signal s, int port, int pin) {
    routes_.push_back({s, port, pin});
    ctx.wiring.on_signal(s, [this, port, pin](const Waveform& w, Time at) { ctx.wiring.set_net(port, pin, w, at); });
  }

  struct Route {
    Signal s;
    int port, pin;
  };
  fwtest::IdleContract contract_{ctx};
  std::vector<Route> routes_;
  std::map<std::pair<int, int>, std::vector<Edge>> edges_;
};

// Exact bit and period times, as the serial unit divides its clock.
inline double fractional_hz(double mclk, uint32_t step) { return mclk * step / 1024.0; }

}  // namespace usic_test
