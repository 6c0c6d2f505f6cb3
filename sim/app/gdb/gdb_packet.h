// The GDB remote serial protocol's framing: "$payload#cs" packets with a
// modulo-256 checksum in two hex digits, "}" escapes (the next byte XOR
// 0x20), the acknowledgements "+" and "-", and the interrupt byte 0x03
// between packets.  Plus the hex encodings the packets use.
//
// The reader keeps no more than kMaxPayload bytes of a packet: a longer one
// is read to its end (so that the stream stays in step) and reported as too
// long, never stored.  A "$" inside a packet starts a new one (a client that
// gave up on the old).  Bytes outside packets other than "+", "-" and 0x03
// are ignored.  Run-length encoding ("*") is only ever sent, never expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::gdb {

// The largest payload accepted, as qSupported's PacketSize tells the client.
inline constexpr size_t kMaxPayload = 16384;

struct Input {
  enum class Kind : uint8_t {
    Packet,       // a packet, its payload unescaped
    Interrupt,    // 0x03 outside a packet
    Ack,          // "+"
    Nak,          // "-": send the last packet again
    BadChecksum,  // a packet whose checksum did not match
    TooLong,      // a packet longer than kMaxPayload (checksum right)
  };
  Kind kind = Kind::Packet;
  std::string payload;
};

class PacketReader {
 public:
  // Splits `bytes` (which may end inside a packet) into what they carry.
  void feed(std::string_view bytes, std::vector<Input>& out);

 private:
  enum class State : uint8_t { Idle, Body, Escape, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  size_t length_ = 0;  // unescaped bytes of the packet, stored or not
  uint8_t sum_ = 0;
  int check_ = 0;
};

// A packet ready to send: "$", the payload with "#", "$", "}" and "*"
// escaped, "#" and the checksum.
std::string frame(std::string_view payload);

// Hex of bytes, two lower-case digits each; and back (nothing when the text
// has an odd length or a character that is no hex digit).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A number in hex digits only ("1000", not "0x1000"); nothing when empty,
// not hex or wider than 32 bits.
std::optional<uint32_t> parse_hex32(std::string_view text);
// A 32-bit register value as the target stores it: little-endian hex.
std::string le_hex32(uint32_t value);
std::optional<uint32_t> from_le_hex32(std::string_view hex);

}  // namespace app::gdb
