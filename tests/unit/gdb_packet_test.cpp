// The GDB remote protocol's framing: packets split from a byte stream in
// any pieces, escapes, checksums, acknowledgements, the interrupt byte and
// the bound on a packet's size; and the hex encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/gdb_packet.h"

namespace {

using app::gdb::Input;
using app::gdb::PacketReader;
using Kind = Input::Kind;

// Writes a reader's events as one short string, so a whole sequence compares in one check. The
// brackets keep an empty packet, "[]", apart from no event at all.
std::string describe(const std::vector<Input>& in) {
  std::string s;
  for (const Input& i : in) {
    switch (i.kind) {
      case Kind::Packet: s += "[" + i.payload + "]"; break;
      case Kind::Interrupt: s += "^C"; break;
      case Kind::Ack: s += "+"; break;
      case Kind::Nak: s += "-"; break;
      case Kind::BadChecksum: s += "!cs"; break;
      case Kind::TooLong: s += "!long"; break;
    }
  }
  return s;
}

struct StreamCase {
  const char* name;
  std::string bytes;
  std::string expect;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Stream : public ::testing::TestWithParam<StreamCase> {};

// Whole, and fed one byte at a time: the same packets.
TEST_P(Stream, SplitsIntoWhatItCarries) {
  const StreamCase& c = GetParam();
  PacketReader whole, bytewise;
  std::vector<Input> a, b;
  whole.feed(c.bytes, a);
  // One reader takes all the bytes, so a packet, an escape or a checksum cut between two calls
  // must be carried over to the next.
  for (const char ch : c.bytes) bytewise.feed(std::string_view(&ch, 1), b);
  EXPECT_EQ(describe(a), c.expect);
  EXPECT_EQ(describe(b), c.expect);
}

// The two digits are the sum modulo 256 of the bytes between '$' and '#', as sent: "g" gives 67.
// In EscapedBytes each byte after '}' is XORed with 0x20, so 0x03 becomes '#', 0x04 '$' and ']'
// '}', while the sum, 0x2FC, is taken before that and leaves fc. InterruptInsideIsData gives its
// length to match its five raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(StreamCase{"Packet", "$qSupported#37", "[qSupported]"},
                      StreamCase{"UpperCaseChecksum", "$g#67$?#3F", "[g][?]"},
                      StreamCase{"AcksAndInterrupt", "+-\x03+", "+-^C+"},
                      StreamCase{"EscapedBytes", "$X0,3:}\x03}\x04}]#fc", std::string("[X0,3:#$}]")},
                      StreamCase{"BadChecksum", "$g#00$g#67", "!cs[g]"},
                      StreamCase{"NoChecksumDigits", "$g#zz$?#3f", "!cs[?]"},
                      StreamCase{"RestartedByDollar", "$m100$g#67", "[g]"},
                      StreamCase{"InterruptInsideIsData", std::string("$\x03#03", 5), std::string("[\x03]")},
                      StreamCase{"NoiseBetweenPackets", "xyz\r\n$g#67 ", "[g]"}, StreamCase{"Empty", "$#00", "[]"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Packet, ALongerPacketThanAnnouncedIsReportedNotKept) {
  PacketReader r;
  std::vector<Input> in;
  // 'a' needs no escape, so the payload is exactly one byte over the limit.
  std::string body(app::gdb::kMaxPayload + 1, 'a');
  const std::string framed = app::gdb::frame(body);
  r.feed(framed, in);
  r.feed("$g#67", in);  // the stream is in step again
  EXPECT_EQ(describe(in), "!long[g]");
  // The largest that is announced still passes.
  in.clear();
  body.pop_back();
  r.feed(app::gdb::frame(body), in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].payload.size(), app::gdb::kMaxPayload);
}

TEST(Packet, FramingEscapesWhatWouldEndOrStartAPacket) {
  EXPECT_EQ(app::gdb::frame("OK"), "$OK#9a");
  EXPECT_EQ(app::gdb::frame(""), "$#00");
  const std::string payload = "a#b$c}d*e";
  const std::string framed = app::gdb::frame(payload);
  // The last three characters, '#' and the checksum, are cut off. The expected text is in pieces
  // because a hex escape takes in every hex digit after it: "\x03b" would be the single byte 0x3B.
  EXPECT_EQ(framed.substr(0, framed.size() - 3),
            "$a}\x03"
            "b}\x04"
            "c}]d}\x0a"
            "e");
  PacketReader r;
  std::vector<Input> in;
  r.feed(framed, in);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].payload, payload);
}

TEST(Packet, HexEncodings) {
  EXPECT_EQ(app::gdb::to_hex(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(app::gdb::from_hex("007FfF"), std::string("\x00\x7f\xff", 3));
  EXPECT_FALSE(app::gdb::from_hex("abc"));
  EXPECT_FALSE(app::gdb::from_hex("zz"));
  EXPECT_EQ(app::gdb::parse_hex32("10001000"), 0x10001000u);
  EXPECT_EQ(app::gdb::parse_hex32("ffffffff"), 0xFFFFFFFFu);
  // Nine digits overflow 32 bits and are refused, not cut short.
  EXPECT_FALSE(app::gdb::parse_hex32("100000000"));
  EXPECT_FALSE(app::gdb::parse_hex32(""));
  EXPECT_FALSE(app::gdb::parse_hex32("0x10"));
  // Lowest byte first, as the bytes lie in little-endian memory, whereas parse_hex32 reads the
  // highest digit first.
  EXPECT_EQ(app::gdb::le_hex32(0x10001234), "34120010");
  EXPECT_EQ(app::gdb::from_le_hex32("34120010"), 0x10001234u);
  EXPECT_FALSE(app::gdb::from_le_hex32("341200"));
}

}  // namespace
