// The board view's messages: what the program sends parses back to the
// documented fields, and what a page sends is taken or refused with a reason.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web/web_protocol.h"

namespace {

using namespace app::web;
using nlohmann::json;

// The batch is encoded and parsed back, so the checks hold whatever the key order or spacing of
// the text. Events are looked up by index below, which means they must come out in the order they
// were pushed.
TEST(WebProtocol, BatchCarriesPinsGapsBridgesAndConsoleInTheDocumentedFields) {
  Batch b;
  // Board times go out in seconds: 1500 ms is expected as 1.5.
  b.time = sim::millis(1500);
  b.run = RunStatus{RunState::Running, Speed::X10, 9.5};
  // 2 kHz, 30 %: period 500 µs, high 150 µs, a rising edge at 1.2 s + 100 µs.
  b.events.push_back(
      PinEvent{sim::millis(1200), 7,
               sim::Waveform::pulses(sim::millis(1200) + sim::micros(100), sim::micros(500), sim::micros(150))});
  b.events.push_back(PinEvent{sim::millis(1300), 1, sim::Waveform::constant(true)});
  b.events.push_back(GapEvent{14, sim::millis(1301), sim::millis(1400), 4321});
  sim::BridgeState st;
  st.drive = sim::BridgeDrive::Forward;
  st.duty_percent = 30;
  st.frequency_hz = 2000;
  st.diagnosis = 0xD3;
  b.events.push_back(BridgeEvent{sim::millis(1350), 2, st});
  // The length is given because the text is raw bytes: d, i, a, CR, LF, > and 0xB0 make 7. Alone,
  // 0xB0 is not valid UTF-8, so it has to be converted before it can stand in a JSON string.
  b.console = std::string("dia\r\n>\xB0", 7);
  b.console_dropped = 12;

  const json j = json::parse(encode_batch(b));
  EXPECT_EQ(j["type"], "batch");
  EXPECT_DOUBLE_EQ(j["time"].get<double>(), 1.5);
  EXPECT_EQ(j["run"], (json{{"state", "running"}, {"speed", "x10"}, {"ratio", 9.5}}));
  ASSERT_EQ(j["events"].size(), 4u);
  const json& pwm = j["events"][0];
  EXPECT_EQ(pwm["e"], "pin");
  EXPECT_EQ(pwm["sig"], 7);
  // Tolerances, since a time turned into seconds as a double may be rounded in its last digits.
  EXPECT_NEAR(pwm["w"]["period"].get<double>(), 500e-6, 1e-15);
  EXPECT_NEAR(pwm["w"]["high"].get<double>(), 150e-6, 1e-15);
  // The phase within one period: 1.2001 s is 2400.2 periods, so 100 µs in.
  EXPECT_NEAR(pwm["w"]["phase"].get<double>(), 100e-6, 1e-12);
  // Comparing the whole object also proves that a constant level carries no period, high or phase.
  EXPECT_EQ(j["events"][1]["w"], (json{{"level", 1}}));
  EXPECT_EQ(j["events"][2], (json{{"e", "gap"}, {"sig", 14}, {"from", 1.301}, {"to", 1.4}, {"edges", 4321}}));
  const json& br = j["events"][3];
  EXPECT_EQ(br["e"], "bridge");
  EXPECT_EQ(br["ch"], 2);
  EXPECT_EQ(br["drive"], "forward");
  EXPECT_EQ(br["duty"], 30.0);
  EXPECT_EQ(br["freq"], 2000.0);
  EXPECT_EQ(br["diag"], 0xD3);
  // Console bytes: one character per byte, 0xB0 as U+00B0.
  EXPECT_EQ(j["console"], "dia\r\n>\u00b0");
  EXPECT_EQ(j["consoleDropped"], 12);
}

// One snapshot is encoded twice, first with its fault text left empty, which must give null, then
// with a text, which must arrive unchanged. Channel numbers count from 1, so bridges[0] is channel
// 1.
TEST(WebProtocol, StateHasEverySignalBothBridgesTheDevicesAndNoFaultAsNull) {
  Snapshot s;
  s.time = sim::millis(20);
  s.signals = {sim::Waveform::constant(false), sim::Waveform::constant(true)};
  s.bridges[0].drive = sim::BridgeDrive::Disabled;
  s.bridges[1].drive = sim::BridgeDrive::Reverse;
  s.devices.present = false;
  // Only the second revision is set; the 0x21 expected below for the first is the default of the
  // snapshot's device info.
  s.devices.revision[1] = 0x35;
  s.console = "\r\n>";
  json j = json::parse(encode_state(s));
  EXPECT_EQ(j["type"], "state");
  EXPECT_EQ(j["signals"], (json::array({{{"level", 0}}, {{"level", 1}}})));
  EXPECT_EQ(j["bridges"][0]["ch"], 1);
  EXPECT_EQ(j["bridges"][1]["drive"], "reverse");
  EXPECT_EQ(j["devices"], (json{{"present", false}, {"revision", {0x21, 0x35}}, {"canRemove", false}}));
  EXPECT_TRUE(j["fault"].is_null());
  s.fault = "HardFault at 0x10001018 (unaligned access)";
  j = json::parse(encode_state(s));
  EXPECT_EQ(j["fault"], s.fault);
}

// Here the devices' fields stand at the top level of the message, not under "devices" as in a
// state.
TEST(WebProtocol, DevicesOffTheBusComeWithBothBridgesThen) {
  DeviceInfo d;
  d.present = false;
  d.can_remove = true;
  sim::BridgeState b[2];
  b[1].drive = sim::BridgeDrive::Disabled;
  const json j = json::parse(encode_devices(d, b));
  EXPECT_EQ(j["type"], "devices");
  EXPECT_EQ(j["present"], false);
  EXPECT_EQ(j["canRemove"], true);
  ASSERT_EQ(j["bridges"].size(), 2u);
  EXPECT_EQ(j["bridges"][1]["ch"], 2);
  EXPECT_EQ(j["bridges"][1]["drive"], "disabled");
}

TEST(WebProtocol, RoleTellsThePageWhoHoldsTheKeyboard) {
  EXPECT_EQ(json::parse(encode_role(Role::Keyboard, Holder::ThisPage)),
            (json{{"type", "console-role"}, {"role", "keyboard"}, {"holder", "this page"}}));
  EXPECT_EQ(json::parse(encode_role(Role::Watch, Holder::Terminal))["holder"], "terminal");
}

struct GoodCase {
  const char* name;
  const char* text;
  Command want;
};

// Equal when both hold the same alternative with the same fields. A new command with fields needs
// a branch here, or two of them with different values would compare equal.
bool same(const Command& a, const Command& b) {
  // Must come first: std::get on b below throws if b holds another alternative than a.
  if (a.index() != b.index()) return false;
  if (auto* k = std::get_if<KeysCommand>(&a)) return k->bytes == std::get<KeysCommand>(b).bytes;
  if (auto* s = std::get_if<SpeedCommand>(&a)) return s->speed == std::get<SpeedCommand>(b).speed;
  if (auto* i = std::get_if<InjectCommand>(&a))
    return i->channel == std::get<InjectCommand>(b).channel && i->diagnosis == std::get<InjectCommand>(b).diagnosis;
  if (auto* d = std::get_if<DevicesCommand>(&a)) return d->present == std::get<DevicesCommand>(b).present;
  if (auto* k = std::get_if<BackCommand>(&a)) return k->input == std::get<BackCommand>(b).input;
  // Left for commands without fields, such as run or pause, where the same type is all there is to
  // compare.
  return true;
}

TEST(WebProtocol, CommandsFromAPage) {
  const GoodCase cases[] = {
      {"keys", R"({"type":"keys","data":"dis 1 1\r"})", KeysCommand{"dis 1 1\r"}},
      {"keys with byte 8 and 0xFF", R"({"type":"keys","data":"a\b\u00ff"})", KeysCommand{"a\b\xFF"}},
      {"take", R"({"type":"take-console"})", TakeConsoleCommand{}},
      {"run", R"({"type":"run"})", RunCommand{}},
      {"pause", R"({"type":"pause"})", PauseCommand{}},
      {"reset", R"({"type":"reset"})", ResetCommand{}},
      {"speed", R"({"type":"speed","speed":"max"})", SpeedCommand{Speed::Max}},
      {"inject", R"({"type":"inject","ch":2,"diag":211})", InjectCommand{2, 0xD3}},
      {"devices", R"({"type":"devices","present":false})", DevicesCommand{false}},
      {"back", R"({"type":"back","input":41})", BackCommand{41}},
  };
  for (const GoodCase& c : cases) {
    std::string error;
    const std::optional<Command> got = decode_command(c.text, &error);
    // An assertion that ends the test, because an empty result must not be dereferenced on the
    // next line.
    ASSERT_TRUE(got) << c.name << ": " << error;
    EXPECT_TRUE(same(*got, c.want)) << c.name;
  }
}

// Each pair is a message and its exact reason. Numbers sit just outside the range, such as channel
// 3 or diagnosis 256, while 1.5 is refused for its type before any range matters. For "back", a
// negative input and a missing one give the same reason.
TEST(WebProtocol, MessagesThatAreRefusedSayWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"data":"x"})", "missing field \"type\""},
      {R"({"type":"format-disk"})", "unknown message type"},
      {R"({"type":"keys"})", "missing field \"data\""},
      {R"({"type":"keys","data":7})", "field \"data\" has the wrong type"},
      {R"({"type":"keys","data":"\u20ac"})", "keys: characters above U+00FF are no console bytes"},
      {R"({"type":"speed","speed":"x1000"})", "speed: none of realtime, x10, max"},
      {R"({"type":"inject","ch":3,"diag":0})", "inject: channel 3 is not 1 or 2"},
      {R"({"type":"inject","ch":1,"diag":256})", "inject: diagnosis 256 is not a byte"},
      {R"({"type":"inject","ch":1,"diag":-1})", "inject: diagnosis -1 is not a byte"},
      {R"({"type":"inject","ch":1,"diag":1.5})", "field \"diag\" has the wrong type"},
      {R"({"type":"devices","present":"no"})", "field \"present\" has the wrong type"},
      {R"({"type":"back","input":-1})", "back needs \"input\": the number of an input of the history"},
      {R"({"type":"back"})", "back needs \"input\": the number of an input of the history"},
  };
  for (const auto& [text, why] : cases) {
    // Fresh for each case, so a reason left from the previous message cannot match.
    std::string error;
    EXPECT_FALSE(decode_command(text, &error)) << text;
    EXPECT_EQ(error, why) << text;
  }
}

TEST(WebProtocol, EveryByteSurvivesTheTripThroughAJsonString) {
  std::string all;
  // The counter is an int because an unsigned char would wrap to 0 and never reach 256. Byte 0 is
  // included, so the conversions may not stop at a terminator.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // dump() throws on invalid UTF-8, so this also checks that bytes_to_utf8 yields valid text for
  // bytes from 0x80 up.
  const std::string text = json::parse(json(bytes_to_utf8(all)).dump()).get<std::string>();
  std::string back;
  ASSERT_TRUE(utf8_to_bytes(text, &back));
  EXPECT_EQ(back, all);
  // Two-byte forms up to 0xC3 0xBF (3 * 64 + 63 = 255) fit a byte; 0xC4 0x80 is 4 * 64 = 256, the
  // first that does not. 0x41 cannot continue a sequence, the three-byte one is U+20AC, and 0xFF
  // never occurs in UTF-8.
  for (const char* bad : {"\xC4\x80" /* U+0100 */, "\xC3" /* cut short */, "\xC3\x41", "\xE2\x82\xAC", "\xFF"})
    EXPECT_FALSE(utf8_to_bytes(bad, &back)) << testing::PrintToString(std::string(bad));
}

}  // namespace
