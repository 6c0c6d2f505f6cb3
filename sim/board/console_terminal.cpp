// The terminal on the console line; see console_terminal.h.
#include "board/console_terminal.h"

#include <algorithm>

#include "board/board_pins.h"

namespace sim {

namespace {
constexpr Pin kRxd = board_pin("RXD");  // the board's receive line, driven by the terminal
constexpr Pin kTxd = board_pin("TXD");  // the board's transmit line, decoded here
}  // namespace

ConsoleTerminal::ConsoleTerminal(Context& ctx, uint32_t baud) : ctx_(ctx), baud_(baud ? baud : 115200) {
  for (size_t n = 0; n < half_bits_.size(); ++n) half_bits_[n] = cycles_to_time(n, 2ull * baud_);
  bit_fx_ = ((kPicosPerSecond << Waveform::kFrameFraction) + baud_ / 2) / baud_;
  ctx_.wiring.on_net(kTxd.port, kTxd.pin, [this](const Waveform& w, Time at) { on_tx_net(w, at); });
  reset();
}

void ConsoleTerminal::reset() {
  ctx_.events.cancel(s_.tx_ev);
  ctx_.events.cancel(s_.rx_ev);
  s_ = State{};
  s_.rx_line.set(ctx_.now(), ctx_.wiring.net(kTxd.port, kTxd.pin));
  ctx_.wiring.drive_external(kRxd.port, kRxd.pin, true, ctx_.now());
}

// `start` plus `half_bits` half bit times, rounded to the picosecond.
Time ConsoleTerminal::bit_time(Time start, uint64_t half_bits) const {
  if (half_bits < half_bits_.size()) return start + half_bits_[half_bits];
  return start + cycles_to_time(half_bits, 2ull * baud_);
}

// --- sending ---------------------------------------------------------------------

ConsoleTerminal::TxFrame ConsoleTerminal::byte_frame(uint8_t b) {
  return TxFrame{static_cast<uint32_t>((b << 1) | (1u << 9)), kFrameBits};  // start 0, data LSB first, stop 1
}

void ConsoleTerminal::send(std::string_view bytes) {
  for (char c : bytes) queue(byte_frame(static_cast<uint8_t>(c)));
}

void ConsoleTerminal::send_break(Time duration) {
  const Time bit = cycles_to_time(1, baud_);
  const uint64_t low = std::max<uint64_t>(kFrameBits, (duration + bit - 1) / bit);
  queue(TxFrame{0, low + 1});  // then one bit of idle high
}

void ConsoleTerminal::send_bad_stop(uint8_t b) {
  queue(TxFrame{static_cast<uint32_t>(b << 1) | (1u << kFrameBits), kFrameBits + 1});
}

void ConsoleTerminal::queue(const TxFrame& f) {
  if (s_.next_frame == s_.pending.size()) {
    s_.pending.clear();
    s_.next_frame = 0;
  }
  s_.pending.push_back(f);
  if (!s_.sending) {
    s_.burst_start = ctx_.now();
    s_.bits_done = 0;
    start_frame();
  }
}

void ConsoleTerminal::start_frame() {
  s_.frame = s_.pending[s_.next_frame++];
  s_.sending = true;
  s_.pos = 0;
  if (!ctx_.wiring.received(kRxd.port, kRxd.pin)) {
    ++s_.lost;
  } else {
    trace_lost();
  }
  const uint64_t bits = s_.frame.bits;
  if (bits <= 32) {                                                // the whole frame as one description of the line
    const uint32_t levels = s_.frame.levels | (1u << (bits - 1));  // the last bit is high
    ctx_.wiring.drive_external(kRxd.port, kRxd.pin,
                               Waveform::serial(ctx_.now(), bit_fx_, levels, static_cast<unsigned>(bits)), ctx_.now());
    const Time end = bit_time(s_.burst_start, 2 * (s_.bits_done + bits));
    s_.tx_ev = ctx_.events.schedule(
        end, [this, bits] { tx_edge(bits); }, event_tag(kTxEdge, bits));
    return;
  }
  ctx_.wiring.drive_external(kRxd.port, kRxd.pin, false, ctx_.now());  // a break: one event per level change
  schedule_tx();
}

void ConsoleTerminal::schedule_tx() {
  const bool level = s_.frame.level(s_.pos);
  uint64_t j = s_.pos + 1;
  while (j < s_.frame.bits && s_.frame.level(j) == level) ++j;
  s_.tx_ev = ctx_.events.schedule(
      bit_time(s_.burst_start, 2 * (s_.bits_done + j)), [this, j] { tx_edge(j); }, event_tag(kTxEdge, j));
}

EventQueue::Action ConsoleTerminal::event_action(const EventTag& t) {
  const uint64_t a = t.arg;
  if (t.kind == kTxEdge) return [this, a] { tx_edge(a); };
  if (t.kind == kFinishRx) return [this, a] { finish_rx(a); };
  return nullptr;
}

void ConsoleTerminal::tx_edge(uint64_t bit) {
  s_.pos = bit;
  if (bit < s_.frame.bits) {
    ctx_.wiring.drive_external(kRxd.port, kRxd.pin, s_.frame.level(bit), ctx_.now());
    schedule_tx();
    return;
  }
  // End of the frame: the next one follows at once.
  s_.bits_done += s_.frame.bits;
  s_.sending = false;
  if (s_.next_frame < s_.pending.size()) {
    start_frame();
  } else {
    trace_lost();
    ctx_.wiring.drive_external(kRxd.port, kRxd.pin, true, ctx_.now());  // idle high, a level again
  }
}

void ConsoleTerminal::trace_lost() {
  if (s_.lost == 0) return;
  ctx_.trace.emit(TraceCat::Uart, ctx_.now(), "%u character%s lost, receiver not enabled", s_.lost,
                  s_.lost == 1 ? "" : "s");
  s_.lost = 0;
}

// --- receiving -------------------------------------------------------------------
//
// The transmit line is recorded as the descriptions it carried (LineRecord):
// a UART frame is one description, so a character costs two changes here,
// not one per edge.

void ConsoleTerminal::on_tx_net(const Waveform& w, Time at) {
  s_.rx_line.set(at, w);
  if (s_.rx_busy && at < s_.rx_start) {  // the start bit foreseen in the last description does not come
    ctx_.events.cancel(s_.rx_ev);
    s_.rx_busy = false;
  }
  if (s_.rx_busy) {
    if (at < bit_time(s_.rx_start, 2 * (kFrameBits - 1) + 1) || !s_.rx_line.level_at(at - 1) || w.level_at(at)) return;
    ctx_.events.cancel(s_.rx_ev);  // the next start bit after the stop bit's middle
    finish_rx(at);
    return;
  }
  look_for_start(at);
}

void ConsoleTerminal::look_for_start(Time from) {
  s_.rx_line.forget_before(from);
  const std::optional<Time> start = s_.rx_line.first_fall(from);
  if (!start) return;
  s_.rx_busy = true;
  s_.rx_start = *start;
  const Time end = bit_time(*start, 2 * kFrameBits);
  s_.rx_ev = ctx_.events.schedule(
      end, [this, end] { finish_rx(end); }, event_tag(kFinishRx, end));
}

void ConsoleTerminal::finish_rx(Time end) {
  // The line at the middle of each bit, the bits in order: one pass over
  // the descriptions recorded from the start bit on.
  LineRecord::Reader line(s_.rx_line);
  auto sample = [&](int bit) { return line.level_at(bit_time(s_.rx_start, 2 * static_cast<uint64_t>(bit) + 1)); };
  const bool start_low = !sample(0);
  uint8_t b = 0;
  for (int i = 0; i < 8; ++i)
    if (sample(1 + i)) b = static_cast<uint8_t>(b | (1u << i));
  const bool framed = start_low && sample(kFrameBits - 1);
  s_.rx_busy = false;
  // The next frame starts at the first falling edge after the stop bit's middle.
  look_for_start(bit_time(s_.rx_start, 2 * (kFrameBits - 1) + 1));
  if (!framed) {
    ++s_.framing_errors;
    ctx_.trace.emit(TraceCat::Uart, end, "terminal framing error, byte 0x%02X dropped", b);
    return;
  }
  s_.output.push_back(static_cast<char>(b));
  if (s_.output.size() > limit_ && s_.output.size() - limit_ > limit_) {  // twice the limit
    const size_t gone = s_.output.size() - limit_;
    s_.output.erase(0, gone);
    s_.output_offset += gone;
  }
  s_.last_byte_time = end;
  for (auto& l : listeners_) l(b, end);
}

}  // namespace sim
