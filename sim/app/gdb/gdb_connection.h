// One debugger's connection, bytes in and bytes out, without the socket:
// packets are acknowledged ("+", or "-" for a bad checksum) until the
// client asks for no-acknowledgement mode, "-" from the client sends the
// last packet again, the interrupt byte halts a running target, and a stop
// of a running target becomes its stop reply.  A packet longer than the
// largest announced is answered E03.
#pragma once

#include <string>
#include <string_view>

#include "gdb/gdb_packet.h"
#include "gdb/gdb_stub.h"

namespace app::gdb {

class Connection {
 public:
  Connection(Stub& stub, Target& target) : stub_(stub), target_(target) {}

  // Bytes from the client; the bytes to send back.
  std::string receive(std::string_view bytes);
  // To be called after the board ran: the stop reply when the target has
  // stopped since the client resumed it, else nothing.
  std::string poll();
  // The client waits for a stop reply.
  bool waiting() const { return waiting_; }
  // A packet as the connection frames them (for what is said at the end).
  std::string frame_packet(std::string_view payload);
  // The client detached or killed the target: close once the bytes are out.
  bool closing() const { return closing_; }

 private:
  std::string send(const std::vector<std::string>& payloads);

  Stub& stub_;
  Target& target_;
  PacketReader reader_;
  std::vector<Input> inputs_;
  std::string last_;  // the last packet sent, for a "-"
  bool closing_ = false;
  bool waiting_ = false;
};

}  // namespace app::gdb
