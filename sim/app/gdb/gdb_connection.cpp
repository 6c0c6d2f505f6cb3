/*
 * Turns the client's bytes into stub calls and the stub's answers into framed bytes. receive()
 * takes the reader's inputs in order, and a resuming packet sets waiting_; then either an
 * interrupt or poll() delivers the stop reply and clears it, so one resume gets one reply.
 */
#include "gdb/gdb_connection.h"

namespace app::gdb {

std::string Connection::send(const std::vector<std::string>& payloads) {
  std::string out;
  for (const std::string& p : payloads) {
    // Overwritten per packet, so a "-" repeats only the final one.
    last_ = frame(p);
    out += last_;
  }
  return out;
}

std::string Connection::receive(std::string_view bytes) {
  std::string out;
  inputs_.clear();
  reader_.feed(bytes, inputs_);
  for (Input& in : inputs_) {
    // Input behind a detach or kill is ignored.
    if (closing_) break;
    switch (in.kind) {
      case Input::Kind::Ack: break;
      case Input::Kind::Nak:
        if (!stub_.no_ack()) out += last_;
        break;
      case Input::Kind::Interrupt:
        if (waiting_) {
          const auto stop = stub_.interrupt();
          // An empty answer means no stop yet; waiting_ stays set for poll().
          waiting_ = stop.empty();
          out += send(stop);
        }
        break;
      case Input::Kind::BadChecksum:
        if (!stub_.no_ack()) out += '-';
        break;
      case Input::Kind::TooLong:
        if (!stub_.no_ack()) out += '+';
        out += send({"E03"});
        break;
      case Input::Kind::Packet: {
        // The acknowledgement of QStartNoAckMode itself still goes out.
        if (!stub_.no_ack()) out += '+';
        const Reply r = stub_.handle(in.payload);
        out += send(r.packets);
        closing_ = r.close;
        waiting_ = r.resumed;
        break;
      }
    }
  }
  return out;
}

std::string Connection::poll() {
  if (closing_ || !target_.running() || !target_.check_stopped() || !waiting_) return {};
  waiting_ = false;
  return send(stub_.stop_reply());
}

std::string Connection::frame_packet(std::string_view payload) { return send({std::string(payload)}); }

}  // namespace app::gdb
