// Console figures, all in simulated time: how fully the transmit line is
// used while the help table goes out, and how long three bridge commands
// take from the carriage return to their last byte, against the least the
// two wires allow.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "bench.h"
#include "board/memory_map.h"

namespace bench {
namespace {

constexpr uint32_t kBaud = 115200;
constexpr int kTxPort = 1, kTxPin = 2;  // TXD
constexpr int kRxPort = 1, kRxPin = 3;  // RXD
constexpr sim::Time kTick = sim::millis(10);
constexpr uint32_t kSysTickVal = sim::memory_map::address("SysTick", "VAL");  // core timer current value
constexpr uint64_t kCoreHz = 32'000'000;
// One bridge frame on the wire: 2 shift-clock periods of leading delay,
// 16 bits, 2 of trailing delay, at 100 kHz: 20 x 10 us.
constexpr sim::Time kSpiFrame = 20 * sim::micros(10);

double us(sim::Time t) { return static_cast<double>(t) / static_cast<double>(sim::kPicosPerMicro); }

// Time of the first falling edge of a net at or after `from` in the pin
// history; nothing if there is none.
std::optional<sim::Time> first_fall(const sim::Board& b, int port, int pin, sim::Time from) {
  for (const auto& c : b.pin_history())
    if (c.port == port && c.pin == pin && c.at >= from && !c.carrying.periodic && !c.carrying.level_at(c.at))
      return c.at;  // a level set low, or a frame's start bit
  return std::nullopt;
}

void measure_line_use(const Options& o, Report& r) {
  Shell sh(o.elf);
  sim::Board& b = sh.board();
  sh.boot();
  sh.type("help");
  b.run_for(sim::millis(20));
  b.clear_history();
  const size_t before = b.console_output().size();
  const sim::Time sent = b.now();
  b.console_send("\r");
  if (!sh.wait_output_tail(kHelpTail, sim::seconds(1))) {
    r.note("line use: the help table did not end with its rule line and prompt within 1 s");
    return;
  }
  // The stop bit of the CR ends one character after its start bit; the first
  // start bit on the transmit line after that is the start of the answer.
  const auto cr_start = first_fall(b, kRxPort, kRxPin, sent);
  const sim::Time cr_end = cr_start.value_or(sent) + char_time(kBaud);
  const auto first = first_fall(b, kTxPort, kTxPin, cr_end);
  if (!first) {
    r.note("line use: no start bit seen on TXD in the pin history");
    return;
  }
  const sim::Time last = b.console_last_byte_time();
  const size_t bytes = b.console_output().size() - before;
  const double busy = static_cast<double>(bytes) * 10.0 / kBaud;
  const double span = sim::to_seconds(last - *first);
  r.add_target("uart_line_use", busy / span, "", 0.99, true,
               "help: bytes x 10 bit times at 115200 / (last stop bit - first start bit on TXD), simulated");
  r.detail("help_bytes", static_cast<double>(bytes));
  // The transmitter's own bit rate, from the same span: above 1 the line use
  // says the channel runs a little faster than the nominal rate.
  r.detail("uart_tx_bit_rate", static_cast<double>(bytes) * 10.0 / span);
  r.detail("help_span_ms", span * 1e3);
}

struct Sample {
  double latency_us = 0;  // CR's stop bit to the end of the command (prompt, last frame)
  double prompt_us = 0;   // CR's stop bit to the stop bit of the last byte
  size_t bytes = 0;       // printed after the CR
  size_t frames = 0;      // SPI frames after the CR
  double frame_us = 0;    // longest frame, slave select low to high
};

// Types `line`, then sends its CR so that the CR's stop bit ends `lead`
// before a core-timer tick, and measures until the console is quiet.
Sample one_command(Shell& sh, std::string_view line, sim::Time lead) {
  sim::Board& b = sh.board();
  sh.type(line);
  b.run_for(sim::millis(20));
  // The core timer counts down at the core clock; the tick comes when its
  // current value reaches zero.
  const uint32_t remaining = b.mmio_read(kSysTickVal) & 0xFFFFFF;
  sim::Time tick = b.now() + sim::cycles_to_time(remaining, kCoreHz);
  while (tick < b.now() + lead + char_time(kBaud) + sim::micros(100)) tick += kTick;
  const sim::Time send_at = tick - lead - char_time(kBaud);
  if (send_at > b.now()) b.run_until(send_at);
  b.clear_history();
  const size_t before = b.console_output().size();
  const sim::Time sent = b.now();
  b.console_send("\r");
  for (;;) {  // until 20 ms without a new byte
    const size_t n = b.console_output().size();
    b.run_for(sim::millis(20));
    if (b.console_output().size() == n && b.console_idle()) break;
  }
  const sim::Time cr_end = first_fall(b, kRxPort, kRxPin, sent).value_or(sent) + char_time(kBaud);
  Sample s;
  s.bytes = b.console_output().size() - before;
  s.frames = b.spi_frames().size();
  sim::Time end = b.console_last_byte_time();
  s.prompt_us = us(end - cr_end);
  for (const auto& f : b.spi_frames()) {
    end = std::max(end, f.end);
    s.frame_us = std::max(s.frame_us, us(f.end - f.start));
  }
  s.latency_us = us(end - cr_end);
  return s;
}

void measure_latency(const Options& o, Report& r, const char* key, std::string_view line) {
  Shell sh(o.elf);
  sh.boot();
  // The CR's stop bit ends just before a tick (best case), then at ten phases
  // spread evenly over the tick period.
  std::vector<Sample> uniform;
  const Sample best = one_command(sh, line, sim::micros(20));
  for (int k = 0; k < 10; ++k) uniform.push_back(one_command(sh, line, sim::micros(500 + 1000 * k)));
  std::vector<double> all{best.latency_us};
  double mean = 0;
  for (const auto& s : uniform) {
    all.push_back(s.latency_us);
    mean += s.latency_us / uniform.size();
  }
  const double lo = *std::min_element(all.begin(), all.end());
  const double hi = *std::max_element(all.begin(), all.end());
  const double wire = us(best.frames * kSpiFrame + best.bytes * char_time(kBaud));
  const std::string k = key;
  const std::string base = k.substr(0, k.size() - 3);  // without "_us"
  char how[400];
  snprintf(how, sizeof how,
           "CR's stop bit (20 us before a tick) to the end of the command%s; wire min %.0f us = %zu frames x "
           "200 us + %zu chars after the CR x 86.8 us; over the tick phase mean %.0f, max %.0f us",
           best.prompt_us < best.latency_us - 1 ? " (its last frame: the prompt goes out before the frames)"
                                                : " (the prompt's stop bit)",
           wire, best.frames, best.bytes, mean, hi);
  r.add(k, lo, "us", how);
  r.detail(base + "_wire_us", wire);
  r.detail(base + "_vs_wire", lo / wire);
  r.detail(base + "_mean_us", mean);
  r.detail(base + "_max_us", hi);
  r.detail(base + "_prompt_us", best.prompt_us);
  r.detail(base + "_frames", static_cast<double>(best.frames));
  r.detail(base + "_chars", static_cast<double>(best.bytes));
  r.detail(base + "_frame_us", best.frame_us);
}

}  // namespace

void measure_console(const Options& o, Report& r) {
  measure_line_use(o, r);
  measure_latency(o, r, "latency_dia_us", "dia");
  measure_latency(o, r, "latency_ctrl_us", "ctrl");
  measure_latency(o, r, "latency_sen_us", "sen 1 1");
}

}  // namespace bench
