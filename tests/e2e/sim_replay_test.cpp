// bridgeterm-sim --record, --replay and --to-scenario as users run them: a
// scripted session recorded, replayed to the same console and made into a
// scenario that passes; a session killed mid-run replays as far as its
// recording goes; damaged recordings and another image are refused with
// the line or the difference, status 2, and nothing written.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_program.h"

namespace {

using fwtest::contains;
using fwtest::lines_of;
using fwtest::read_file;
using fwtest::run_sim;
using fwtest::TempDir;

const std::string kElf = BRIDGETERM_ELF;

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A session worth replaying: a failure latched from power-on, the devices
// read, a PWM output started and driven, the failure cleared and read again.
std::vector<std::string> session(const std::string& record) {
  return {"--record", record, "--bridge2-diag", "D3", "--input", "dia\rpwm 1 50 1000\rf 1\rres\rdia\r", kElf};
}

class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = run_sim(session(file_));
    ASSERT_EQ(live_.status, 0) << live_.err;
    ASSERT_TRUE(contains(live_.out, "CH2 UV")) << live_.out;
  }
  TempDir dir_;
  const std::string file_ = dir_.file("s.jsonl");
  fwtest::Outcome live_;
};

TEST_F(Recorded, ReplaysToTheSameConsoleAndBecomesAScenarioThatPasses) {
  const auto replay = run_sim({"--replay", file_});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(replay.out, live_.out);
  EXPECT_EQ(replay.err, "");

  const std::string yaml = dir_.file("s.yaml");
  const auto convert = run_sim({"--replay", file_, "--to-scenario", yaml});
  ASSERT_EQ(convert.status, 0) << convert.err;
  EXPECT_TRUE(contains(convert.err, "wrote " + yaml)) << convert.err;
  const std::string text = read_file(yaml);
  EXPECT_TRUE(contains(text, "set-diag: {channel: 2, value: D3}")) << text;
  const auto play = run_sim({"--scenario", yaml, kElf});
  EXPECT_EQ(play.status, 0) << play.out;
  EXPECT_TRUE(contains(play.out, "passed:")) << play.out;

  // The scenario holds the firmware to what it printed: another answer fails it.
  std::string changed = text;
  const size_t at = changed.find("CH2 UV");
  ASSERT_NE(at, std::string::npos);
  changed.replace(at, 6, "CH2 OT");
  write(yaml, changed);
  EXPECT_EQ(run_sim({"--scenario", yaml, kElf}).status, 1);
}

// A damaged copy of the recording, and what the refusal names.
struct Damage {
  const char* name;
  std::string (*damage)(const std::string& text);
  const char* says;
};

std::string nth_line_start(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

const Damage kDamages[] = {
    {"truncated", [](const std::string& t) { return t.substr(0, t.size() - 40); }, "the line is cut short"},
    {"wrong_version",
     [](const std::string& t) {
       std::string s = t;
       s.replace(s.find("\"version\":1"), 11, "\"version\":9");
       return s;
     },
     ":1: version 9 of the recording format"},
    {"times_out_of_order",
     [](const std::string& t) {
       // The fifth record's time set before the fourth's.
       std::string s = nth_line_start(t, 6), rest = t.substr(s.size());
       rest.replace(rest.find("\"t\":\"") + 5, rest.find('"', rest.find("\"t\":\"") + 5) - rest.find("\"t\":\"") - 5,
                    "0.001");
       return s + rest;
     },
     ":6: time 0.001 s"},
    {"not_json", [](const std::string& t) { return nth_line_start(t, 3) + "{oops\n"; }, ":3: not a JSON object"},
};

class DamagedRecording : public Recorded, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRecording, IsRefusedNamingTheLineAndWritesNothing) {
  const std::string bad = dir_.file("bad.jsonl");
  write(bad, GetParam().damage(read_file(file_)));
  const auto before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--vcd", dir_.file("out.vcd")}, {"--to-scenario", dir_.file("out.yaml")}}) {
    std::vector<std::string> args{"--replay", bad};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_sim(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, bad + ":")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), before);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedRecording, ::testing::ValuesIn(kDamages),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Recorded, AnotherImageOrBoardIsRefusedUnlessForced) {
  const std::string other = std::string(TEST_IMAGE_DIR) + "/core_call.elf";
  const auto r = run_sim({"--replay", file_, other});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, other + " is not the recorded image")) << r.err;
  const auto b = run_sim({"--replay", file_, "--no-bridges"});
  EXPECT_EQ(b.status, 2);
  EXPECT_TRUE(contains(b.err, "--no-bridges: the recorded board had both bridge devices")) << b.err;
  // Forced, the replay runs and names where the run first went another way.
  const auto f = run_sim({"--replay", file_, "--no-bridges", "--force"});
  EXPECT_EQ(f.status, 1) << f.err;
  EXPECT_TRUE(contains(f.err, "the replay differs from the recording first at " + file_ + ":")) << f.err;
}

// Killed with SIGKILL mid-run, the session leaves whole records: they replay.
TEST(KilledRecording, ReplaysUpToItsLastCompleteRecord) {
  TempDir dir;
  const std::string file = dir.file("k.jsonl");
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "dia\r";
  fwtest::Background sim({"--record", file, "--realtime", "--input", keys, kElf}, "killed");
  // Paced to the wall clock: a few lines typed after half a second or so.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto records = [&] {
    const std::string t = read_file(file);
    return std::count(t.begin(), t.end(), '\n');
  };
  while (records() < 30 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);
  const std::string text = read_file(file);
  ASSERT_GE(std::count(text.begin(), text.end(), '\n'), 30);
  EXPECT_FALSE(contains(text, "\"end\":")) << "the session was not cut short";
  const auto r = run_sim({"--replay", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "without its end record (the session was cut short)")) << r.err;
  EXPECT_TRUE(contains(r.out, "0xDFDF")) << r.out;
}

}  // namespace
