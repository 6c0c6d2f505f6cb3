/*
 * Splits the debugger's byte stream into packets, acknowledgements and interrupts, and builds
 * outgoing frames and hex fields. The reader is a state machine whose members carry a half-read
 * packet from one feed() to the next, so input may be cut at any byte. The sending and hex
 * functions keep no state.
 */
#include "gdb/gdb_packet.h"

namespace app::gdb {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void PacketReader::feed(std::string_view bytes, std::vector<Input>& out) {
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    // Restarts even after a "}", dropping the old packet without a report. In the checksum states
    // "$" is left to the switch, which first reports the unfinished packet as BadChecksum.
    if (c == '$' && state_ != State::Check1 && state_ != State::Check2) {
      state_ = State::Body;
      payload_.clear();
      length_ = 0;
      sum_ = 0;
      continue;
    }
    switch (state_) {
      case State::Idle:
        if (c == '+')
          out.push_back({Input::Kind::Ack, {}});
        else if (c == '-')
          out.push_back({Input::Kind::Nak, {}});
        else if (c == 0x03)
          out.push_back({Input::Kind::Interrupt, {}});
        break;
      case State::Body:
      case State::Escape:
        if (c == '#' && state_ == State::Body) {
          state_ = State::Check1;
          break;
        }
        // The sum runs over the bytes as sent, so the "}" and the escaped byte before its XOR both
        // count.
        sum_ = static_cast<uint8_t>(sum_ + c);
        if (state_ == State::Body && c == '}') {
          state_ = State::Escape;
          break;
        }
        // Counting goes on past the limit so that the end of the packet can tell TooLong from a
        // packet that fits. Escaped 0x03 becomes 0x23, "#", as data.
        if (++length_ <= kMaxPayload) payload_ += static_cast<char>(state_ == State::Escape ? c ^ 0x20 : c);
        state_ = State::Body;
        break;
      case State::Check1:
      case State::Check2: {
        const int d = hex_digit(static_cast<char>(c));
        if (d < 0) {  // no checksum: the packet is lost
          out.push_back({Input::Kind::BadChecksum, {}});
          state_ = c == '$' ? State::Body : State::Idle;
          payload_.clear();
          length_ = 0;
          sum_ = 0;
          break;
        }
        if (state_ == State::Check1) {
          check_ = d;
          state_ = State::Check2;
          break;
        }
        state_ = State::Idle;
        // For "$OK#9a", 0x4F + 0x4B = 0x9A matches. A bad checksum is reported before the length
        // is looked at.
        if (((check_ << 4) | d) != sum_)
          out.push_back({Input::Kind::BadChecksum, {}});
        else if (length_ > kMaxPayload)
          out.push_back({Input::Kind::TooLong, {}});
        else
          out.push_back({Input::Kind::Packet, std::move(payload_)});
        payload_.clear();
        break;
      }
    }
  }
}

std::string frame(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  uint8_t sum = 0;
  auto put = [&](char c) {
    out += c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (const char c : payload) {
    // "*" is escaped too, as the receiver would take it for a run length; it goes out as "}" and
    // 0x0A.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // Unsigned first: a negative char would index outside kDigits.
    const auto c = static_cast<uint8_t>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::optional<uint32_t> parse_hex32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
    // Tested at each digit, so v cannot overflow however long the text; leading zeros are
    // accepted.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::string le_hex32(uint32_t value) {
  // Lowest byte first: 0x08000100 gives "00010008".
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  return to_hex(std::string_view(bytes, 4));
}

std::optional<uint32_t> from_le_hex32(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  uint32_t v = 0;
  // Starts at the last byte, the most significant; the cast prevents sign extension into the
  // higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>((*bytes)[static_cast<size_t>(i)]);
  return v;
}

}  // namespace app::gdb
