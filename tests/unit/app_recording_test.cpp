// The recording's format: every kind of input written and read back the
// same, the header with it, and every kind of damage refused with the line
// it is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "record/recording.h"

namespace {

using app::record::Record;
using app::record::Recording;
using sim::BoardInput;
using K = BoardInput::Kind;

BoardInput input(K kind) {
  BoardInput in;
  // Only the kind is set; the other members keep their defaults, so a case below spells out just
  // the values it is about.
  in.kind = kind;
  return in;
}

// One of each kind, with values that a careless reader would lose: bytes
// above 0x7F and NUL, a register other than r0, a call with arguments.
std::vector<BoardInput> every_kind() {
  std::vector<BoardInput> v;
  BoardInput c = input(K::Console);
  // The length is given because the text holds a NUL: without the 5 the string would end after
  // "d\r" and the last three bytes would go untested.
  c.bytes = std::string("d\r\0\xB0\xFF", 5);
  v.push_back(c);
  BoardInput b = input(K::Break);
  // One picosecond over 250 ms, so a format that rounds durations to microseconds would not give
  // it back.
  b.duration = sim::millis(250) + 1;
  v.push_back(b);
  BoardInput f = input(K::FramingError);
  f.value = 0x55;
  v.push_back(f);
  BoardInput d = input(K::Diag);
  d.channel = 2;
  d.value = 0xD3;
  v.push_back(d);
  BoardInput r = input(K::Revision);
  r.channel = 1;
  r.value = 0x35;
  v.push_back(r);
  BoardInput off = input(K::Bridges);
  // Zero has to survive as a value of its own: a writer that left it out could have it read back
  // as some default.
  off.value = 0;
  v.push_back(off);
  BoardInput m = input(K::Memory);
  m.address = 0x20000010;
  m.bytes = std::string("\x01\x00\xFE", 3);
  v.push_back(m);
  BoardInput w = input(K::BusWrite);
  w.address = 0x48040014;
  w.size = 2;
  w.value = 0xBEEF;
  v.push_back(w);
  BoardInput rd = input(K::BusRead);
  rd.address = 0x48040104;
  rd.size = 4;
  v.push_back(rd);
  BoardInput reg = input(K::Register);
  reg.reg = 18;  // psp
  reg.value = 0x20003F00;
  v.push_back(reg);
  // The reset stands between other inputs on purpose: those after it carry times that start again
  // from zero, which the round trip below relies on.
  v.push_back(input(K::Reset));
  BoardInput h = input(K::HaltOnFault);
  h.value = 1;
  v.push_back(h);
  v.push_back(input(K::DiscardFault));
  BoardInput call = input(K::Call);
  call.address = 0x10001D1C;
  // The largest 32-bit value, which a reader going through a signed 32-bit number would not hold.
  call.args = {1, 0xFFFFFFFF};
  call.duration = sim::seconds(1);
  v.push_back(call);
  return v;
}

app::record::Header header() {
  app::record::Header h;
  h.program = "bridgeterm-sim test";
  h.image_path = "build/firmware/bridgeterm.elf";
  // As long as a SHA-256 in hex, 64 digits, without an image file to hash.
  h.image_hash = std::string(64, 'a');
  h.board.bridges = false;
  // The array counts from 0, so this is the second bridge; the first keeps its default.
  h.board.bridge_rev[1] = 0x35;
  return h;
}

TEST(RecordingFormat, EveryInputAndTheHeaderReadBackAsWritten) {
  std::string text = app::record::header_line(header());
  std::vector<BoardInput> inputs = every_kind();
  sim::Time t = 0;
  for (BoardInput& in : inputs) {
    // The first record is at 1,000,003 ps and the second at 2,000,006 ps.
    t += sim::micros(1) + 3;  // picoseconds that a float would round away
    // The loop variable is a reference, so the stamp also lands in inputs, which the comparison
    // below takes as the expected values.
    in.at = t;
    // Derived from the time so that both rise together, as the parser's order check needs:
    // 1,000,003 ps gives 1000 instructions.
    in.instructions = t / 1000;
    Record r;
    r.at = in.at;
    r.instructions = in.instructions;
    r.what = in;
    text += app::record::record_line(r);
    // The reset itself is stamped 11,000,033 ps, and the next record is at 1,000,003 ps again. The
    // parser has to accept that step back after a reset, though it refuses it elsewhere.
    if (in.kind == K::Reset) t = 0;  // time starts again
  }
  Recording rec;
  std::string error;
  ASSERT_TRUE(app::record::parse_recording(text, "x.jsonl", &rec, &error)) << error;
  EXPECT_EQ(rec.header.image_hash, header().image_hash);
  EXPECT_FALSE(rec.header.board.bridges);
  EXPECT_EQ(rec.header.board.bridge_rev[1], 0x35);
  EXPECT_TRUE(rec.header.start.snapshot.empty());
  // Stops the test on a wrong count, since the loop below indexes both lists by the same number.
  ASSERT_EQ(rec.records.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto* got = std::get_if<BoardInput>(&rec.records[i].what);
    ASSERT_NE(got, nullptr) << "record " << i;
    EXPECT_EQ(*got, inputs[i]) << "record " << i << ": " << app::record::record_line(rec.records[i]);
    EXPECT_EQ(rec.records[i].line, static_cast<int>(i) + 2);
  }
  EXPECT_FALSE(rec.ended);
}

TEST(RecordingFormat, BackRestoreAndEndReadBack) {
  std::string text = app::record::header_line(header());
  Record in;
  in.at = sim::millis(5);
  in.what = input(K::Bridges);
  text += app::record::record_line(in);
  Record back;
  back.at = sim::millis(9);
  back.instructions = 70;
  // Goes back to after input 1, the only input so far and so the furthest this history allows. The
  // moment, 6 ms, lies between that input at 5 ms and this record at 9 ms.
  back.what = app::record::Back{sim::Moment{1, sim::millis(6), 44}};
  text += app::record::record_line(back);
  Record end;
  end.at = sim::millis(12);
  end.instructions = 80;
  app::record::End e;
  e.console_bytes = 3;
  e.console_hash = sim::sha256_hex("ab>");
  e.pins_hash = sim::sha256_hex("pins");
  e.bridges[0].drive = sim::BridgeDrive::Forward;
  // The double nearest to 100/3, which takes all 17 significant digits to write; with fewer a
  // neighbouring value could come back.
  e.bridges[0].duty_percent = 33.333333333333336;
  e.bridges[1].diagnosis = 0xD3;
  end.what = e;
  text += app::record::record_line(end);
  Recording rec;
  std::string error;
  ASSERT_TRUE(app::record::parse_recording(text, "x.jsonl", &rec, &error)) << error;
  ASSERT_EQ(rec.records.size(), 3u);
  EXPECT_EQ(std::get<app::record::Back>(rec.records[1].what).to, (sim::Moment{1, sim::millis(6), 44}));
  const auto& got = std::get<app::record::End>(rec.records[2].what);
  // An empty text from differs means that the two ends agree; otherwise the failure shows what it
  // returned.
  EXPECT_EQ(app::record::differs(e, got), "");
  EXPECT_TRUE(rec.ended);
}

// A recording damaged one way, and the start of the message that refuses it.
struct Damage {
  const char* name;
  std::string text;
  std::string message;
};

std::string head() { return app::record::header_line(header()); }
// The line feed is what marks a line as complete: "not_json" has it and is called no JSON object,
// while "truncated" lacks it and is called cut short.
std::string line(const std::string& body) { return body + "\n"; }

// The expected line follows from where the damage sits: 1 for the header, 2 for the first record,
// 3 for the second. Time and instruction count are both held in order, so at an equal 0.2 s a
// count of 8 after 9 is still refused.
std::vector<Damage> damages() {
  const std::string h = head();
  return {
      {"empty", "", "x.jsonl:1: empty"},
      {"not_a_recording", line(R"({"format":"something else"})"), "x.jsonl:1: not a recording of bridgeterm-sim"},
      {"another_version", line(R"({"format":"bridgeterm-recording","version":2})"),
       "x.jsonl:1: version 2 of the recording format; this bridgeterm-sim reads version 1"},
      {"not_json", h + line(R"({"t":"0.1","n":1,"console":"a")"), "x.jsonl:2: not a JSON object"},
      {"truncated", h + line(R"({"t":"0.1","n":1,"console":"a"})") + R"({"t":"0.2","n":2,"cons)",
       "x.jsonl:3: the line is cut short"},
      {"times_out_of_order",
       h + line(R"({"t":"0.2","n":9,"console":"a"})") + line(R"({"t":"0.1","n":5,"console":"b"})"),
       "x.jsonl:3: time 0.1 s (5 instructions) is before the previous record's 0.2 s (9)"},
      {"instructions_out_of_order",
       h + line(R"({"t":"0.2","n":9,"console":"a"})") + line(R"({"t":"0.2","n":8,"console":"b"})"),
       "x.jsonl:3: time 0.2 s (8 instructions) is before"},
      {"no_time", h + line(R"({"n":1,"console":"a"})"), "x.jsonl:2: no \"t\""},
      {"time_not_seconds", h + line(R"({"t":"soon","n":1,"console":"a"})"), "x.jsonl:2: \"t\" needs seconds"},
      {"unknown_kind", h + line(R"({"t":"0.1","n":1,"poke":1})"), "x.jsonl:2: unknown record \"poke\""},
      {"two_kinds", h + line(R"({"t":"0.1","n":1,"console":"a","reset":true})"),
       "x.jsonl:2: one record holds one thing"},
      {"byte_out_of_range", h + line(R"({"t":"0.1","n":1,"diag":{"ch":1,"value":"1FF"}})"),
       "x.jsonl:2: \"value\" needs a byte in hex"},
      {"channel_out_of_range", h + line(R"({"t":"0.1","n":1,"diag":{"ch":3,"value":"D3"}})"),
       "x.jsonl:2: \"ch\" needs channel 1 or 2"},
      {"console_above_ff", h + line(R"({"t":"0.1","n":1,"console":"\u0100"})"), "x.jsonl:2: console needs bytes"},
      {"after_the_end",
       h +
           line(R"({"t":"0.1","n":1,"end":{"console":{"bytes":0,"sha256":""},"pins":"","bridges":{"present":true,)"
                R"("ch1":{"drive":"disabled","duty":0,"freq":0,"spi":false,"control":0,"diag":"DF"},)"
                R"("ch2":{"drive":"disabled","duty":0,"freq":0,"spi":false,"control":0,"diag":"DF"}}}})") +
           line(R"({"t":"0.2","n":2,"console":"a"})"),
       "x.jsonl:3: a record after the end record"},
      {"back_past_the_history",
       h + line(R"({"t":"0.1","n":1,"console":"a"})") +
           line(R"({"t":"0.2","n":2,"back":{"inputs":5,"t":"0.1","n":1}})"),
       "x.jsonl:3: back to after input 5 of a history of 1"},
  };
}

class RecordingDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RecordingDamage, IsRefusedNamingItsLine) {
  Recording rec;
  std::string error;
  EXPECT_FALSE(app::record::parse_recording(GetParam().text, "x.jsonl", &rec, &error));
  // Only the start is compared, so a message may go on with details. substr clamps its length, so
  // an error that is too short fails the comparison instead of throwing.
  EXPECT_EQ(error.substr(0, GetParam().message.size()), GetParam().message) << error;
}

INSTANTIATE_TEST_SUITE_P(Files, RecordingDamage, ::testing::ValuesIn(damages()),
                         [](const auto& p) { return std::string(p.param.name); });

// A session killed mid-run can leave half a line: with cut_ok it ends
// the recording there.
TEST(RecordingFormat, ACutLastLineEndsTheRecordingWhenAllowed) {
  const std::string text = head() + line(R"({"t":"0.1","n":1,"console":"a"})") + R"({"t":"0.2","n":2,"cons)";
  Recording rec;
  std::string error;
  ASSERT_TRUE(app::record::parse_recording(text, "x.jsonl", &rec, &error, true)) << error;
  EXPECT_EQ(rec.records.size(), 1u);
  // Header and one whole record; the half line that follows is not counted.
  EXPECT_EQ(rec.lines, 2);
}

TEST(Sha256, KnownDigests) {
  // The lengths matter for padding: 56 bytes plus the marker byte and the 8-byte length make 65,
  // which spills into a second block, and 1000 bytes are 15 full blocks and 40 bytes.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::sha256_hex(c.in), c.out) << c.in.size() << " bytes";
  // The same in pieces that straddle the 64-byte blocks.
  sim::Sha256 h;
  const std::string a(1000, 'a');
  // Gives 27 pieces of 37 bytes and a last one of 1 byte; the second piece, bytes 37 to 73, is the
  // first to cross a block's end.
  for (size_t i = 0; i < a.size(); i += 37) h.add(a.substr(i, 37));
  EXPECT_EQ(h.hex(), cases[3].out);
}

}  // namespace
