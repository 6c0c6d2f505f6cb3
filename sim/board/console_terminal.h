// The serial terminal at the other end of the board's console line: a
// person's terminal program behind a level shifter.
//
// Sending: send() queues bytes; each goes out as an 8N1 frame (start bit 0,
// eight data bits least significant first, stop bit 1) at the terminal's bit
// rate on the receive line of the board (the P1.3 net, driven from outside
// the microcontroller), back to back, from as soon as the line is free.  The
// line idles high; the terminal drives it from power-on.  Bit times are
// counted from the first frame of a burst, so a long paste does not drift.
// A frame is one description of the line (wiring.h) and one event at its
// end; a break, one event per level change.  Two faults of the line can be
// sent as a terminal program's menu sends them, queued in order with the
// bytes:
// send_break() holds the line low for a time (rounded up to whole bit
// times, at least one frame), then high for one bit before anything
// follows; send_bad_stop()
// sends a byte whose stop bit is low, then one bit of idle high.
//
// A frame that starts while no receiver on the board takes the receive
// line (the wiring says whether one does, Wiring::received()) is lost at
// the board, as on the hardware; the run of such frames is traced when it ends
// ("uart: 3 characters lost, receiver not enabled"), at the first frame the
// receiver is there for or when the terminal has sent everything.
//
// Receiving: decodes the board's transmit line (the P1.2 net) at the
// terminal's bit rate.  A falling edge while idle starts a frame; the line's
// descriptions (a UART frame is one, wiring.h) are recorded and one event at
// the end of the stop bit samples every bit in its middle.  A falling edge
// after the middle of the stop bit ends the frame (at once where the line's
// description changes there, the next frame's start bit, as when the board's
// UART runs 0.03 % fast) and starts the next one.  A frame whose start bit
// samples high or whose stop bit samples low is a framing error: the byte is dropped, counted
// (framing_errors()) and traced ("uart: terminal framing error, byte 0x..
// dropped"); so output() holds only well-framed bytes.  last_byte_time() is
// the end of the stop bit of the last byte decoded.
//
// Not modelled: parity, other frame formats, flow control, breaks received.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/device.h"

namespace sim {

class ConsoleTerminal : public Part {
 public:
  ConsoleTerminal(Context& ctx, uint32_t baud);

  // Power-on: nothing queued or on the lines, output cleared (its offset
  // 0), the receive line driven high.  Listeners and the output's limit
  // stay.
  void reset() override;

  // Queues bytes to be sent to the board.
  void send(std::string_view bytes);
  // Queues a break: the line low for `duration` (at least one frame time).
  void send_break(Time duration);
  // Queues one frame of `byte` with its stop bit low (a framing error).
  void send_bad_stop(uint8_t byte);
  // Nothing queued and no frame on the line to the board.
  bool idle() const { return !s_.sending && s_.pending.size() == s_.next_frame; }

  // The bytes decoded from the board's transmit line: every one, or with
  // limit_output() the last `bytes` of them at least (at most twice as
  // many are kept, so that letting go of the oldest costs nothing per
  // byte).  output_offset() counts those decoded before output()'s first:
  // let go of, or cleared.
  const std::string& output() const { return s_.output; }
  uint64_t output_offset() const { return s_.output_offset; }
  void limit_output(size_t bytes) { limit_ = bytes; }
  void clear() {
    s_.output_offset += s_.output.size();
    s_.output.clear();
  }
  void on_byte(std::function<void(uint8_t, Time)> listener) { listeners_.push_back(std::move(listener)); }
  Time last_byte_time() const { return s_.last_byte_time; }

  uint32_t baud() const { return baud_; }
  uint64_t framing_errors() const { return s_.framing_errors; }

 private:
  static constexpr int kFrameBits = 10;  // start, 8 data, stop

  // One frame on the line to the board: `bits` bit times, bit i at level
  // (levels >> i) & 1; a break's low bits go on beyond bit 31.  Every frame
  // ends high (its stop bit, or the idle bit after a fault).
  struct TxFrame {
    uint32_t levels = 0;
    uint64_t bits = 0;
    bool level(uint64_t i) const { return i + 1 == bits || (i < 32 && ((levels >> i) & 1) != 0); }
  };
  static TxFrame byte_frame(uint8_t b);

 public:
  // The terminal's whole state (both directions, the output it decoded, the
  // handles of its events) as one value, for the board's snapshots; it is
  // restored together with the event queue and the wiring.
  struct State {
    // sending
    std::vector<TxFrame> pending;  // queued frames; those before next_frame are sent
    size_t next_frame = 0;
    bool sending = false;
    Time burst_start = 0;    // start bit of the burst's first frame
    uint64_t bits_done = 0;  // bit times of the burst's frames before this one
    TxFrame frame;           // the frame on the line
    uint64_t pos = 0;
    uint64_t tx_ev = 0;
    uint32_t lost = 0;  // frames the receiver was not there for, not yet traced
    // receiving
    bool rx_busy = false;
    Time rx_start = 0;   // the start bit of the frame being received (it may be still to come)
    LineRecord rx_line;  // the board's transmit line since that start bit
    uint64_t rx_ev = 0;
    std::string output;
    uint64_t output_offset = 0;
    Time last_byte_time = 0;
    uint64_t framing_errors = 0;
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)
  EventQueue::Action event_action(const EventTag& tag) override;

 private:
  Time bit_time(Time start, uint64_t half_bits) const;
  // The half bit times within one frame, worked out once for the bit rate.
  std::array<Time, 2 * kFrameBits + 1> half_bits_{};
  Time bit_fx_ = 0;  // the bit time in 1/65536 ps, for a frame's description
  void queue(const TxFrame& f);
  void start_frame();
  void schedule_tx();
  enum EventKind : uint32_t { kTxEdge = 1, kFinishRx };
  void tx_edge(uint64_t bit);
  void trace_lost();
  void on_tx_net(const Waveform& w, Time at);
  void look_for_start(Time from);
  void finish_rx(Time end);

  Context& ctx_;
  uint32_t baud_;
  State s_;
  size_t limit_ = SIZE_MAX;  // of the output kept
  std::vector<std::function<void(uint8_t, Time)>> listeners_;
};

SIM_BYTE_FIELDS(ConsoleTerminal::State, s.pending, s.next_frame, s.sending, s.burst_start, s.bits_done, s.frame, s.pos,
                s.tx_ev, s.lost, s.rx_busy, s.rx_start, s.rx_line, s.rx_ev, s.output, s.output_offset, s.last_byte_time,
                s.framing_errors)

}  // namespace sim
