// The checks of scenario steps on the firmware running on the board, with
// no run loop: the shell is driven through the test fixture, then each
// check is asked what it sees, on both sides of its tolerance.
#include <gtest/gtest.h>

#include <string>

#include "firmware_board.h"
#include "scenario/scenario_checks.h"

namespace {

using namespace app::scenario;
using fwtest::FirmwareBoard;

class ScenarioChecks : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    ASSERT_TRUE(boot());
  }
};

// PWM1 at 1000 Hz and 50 %, channel 1 forward.  A 0.5 % tolerance is of
// the expected value: 50.25 % allows 0.251 points, 50.26 % only 0.2513.
TEST_F(ScenarioChecks, BridgeAndPwmWithinTheirTolerance) {
  command("pwm 1 50 1000");
  command("f 1");
  board().run_for(sim::millis(2));  // past the period that takes the new setting
  struct Case {
    std::optional<double> duty, frequency;
    bool ok;
  };
  const Case cases[] = {
      {50, 1000, true},
      {50.25, 1005, true},
      {49.76, 995.1, true},
      {50.26, 1000, false},
      {50, 1005.1, false},
      {std::nullopt, 994.9, false},
      {std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    BridgeExpect b{1, sim::BridgeDrive::Forward, c.duty, c.frequency, 0.005};
    const Verdict v = check_bridge(board(), b);
    EXPECT_EQ(v.ok, c.ok) << v.expected << " / " << v.seen;
    EXPECT_EQ(v.seen, "ch1 forward 50.00 % 1000.00 Hz");
    PwmExpect p{1, c.frequency, c.duty, 0.005};
    EXPECT_EQ(check_pwm(board(), p).ok, c.ok) << check_pwm(board(), p).expected;
  }
  const Verdict wrong_drive = check_bridge(board(), BridgeExpect{1, sim::BridgeDrive::Reverse, 50, 1000, 0.005});
  EXPECT_FALSE(wrong_drive.ok);
  EXPECT_EQ(wrong_drive.expected, "ch1 reverse 50.00 % 1000.00 Hz within 0.5 %");
  EXPECT_EQ(check_pwm(board(), PwmExpect{1, 1000, 50, 0.005}).seen, "PWM1 1000.00 Hz 50.00 %");

  command("d 1");
  EXPECT_TRUE(check_bridge(board(), BridgeExpect{1, sim::BridgeDrive::Disabled, {}, {}, 0.005}).ok);
  board().set_bridges(false);
  EXPECT_EQ(check_bridge(board(), BridgeExpect{2, {}, {}, {}, 0.005}).seen, "ch2 disabled (no devices on the SPI bus)");
}

TEST_F(ScenarioChecks, PwmOutputAtAConstantLevel) {
  command("pwm 2 100 1000");
  board().run_for(sim::millis(2));
  const Verdict v = check_pwm(board(), PwmExpect{2, {}, 100, 0.005});
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.seen, "PWM2 0.00 Hz 100.00 % (constant high)");
  EXPECT_FALSE(check_pwm(board(), PwmExpect{2, 1000, {}, 0.005}).ok);
}

TEST_F(ScenarioChecks, PinsByBoardNameAndNumber) {
  command("dis 2 1");
  const PinRef dis2{0, 4, "DIS2"}, dis1{0, 1, "P0.1"};
  EXPECT_TRUE(check_pin(board(), dis2, true).ok);
  const Verdict low = check_pin(board(), dis2, false);
  EXPECT_FALSE(low.ok);
  EXPECT_EQ(low.seen, "DIS2 (P0.4) 1");
  EXPECT_EQ(low.expected, "DIS2 (P0.4) 0");
  EXPECT_EQ(check_pin(board(), dis1, false).seen, "P0.1 0");
}

// `dia` sends the read-diagnosis frame twice (both answers show the failure
// latched before); the frames are counted from the mark the runner keeps.
TEST_F(ScenarioChecks, FramesSinceTheMark) {
  const size_t mark = board().spi_frames().size();
  board().bridge_inject_diag(2, 0xD3);
  command("dia");
  struct Case {
    const char* name;
    SpiExpect expect;
    bool ok;
  };
  const Case cases[] = {
      {"count", {2, {}, {}}, true},
      {"count wrong", {3, {}, {}}, false},
      {"tx in each", {{}, {{0x0000}, true}, {}}, true},
      {"tx in each wrong", {{}, {{0x2020}, true}, {}}, false},
      {"rx in order", {{}, {}, {{0xD3DF, 0xD3DF}, false}}, true},
      {"rx first wrong", {{}, {}, {{0xDFDF, 0xD3DF}, false}}, false},
      {"rx list too short", {{}, {}, {{0xD3DF}, false}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_spi(board(), mark, c.expect).ok, c.ok) << c.name;
  const Verdict v = check_spi(board(), mark, SpiExpect{3, {{0x0000}, true}, {}});
  EXPECT_EQ(v.expected, "3 frames, tx=0x0000 in each");
  EXPECT_EQ(v.seen, "2 frames: tx=0x0000 rx=0xD3DF, tx=0x0000 rx=0xD3DF");
  // Nothing since a mark at the end: "in each" needs at least one frame.
  EXPECT_FALSE(check_spi(board(), board().spi_frames().size(), SpiExpect{{}, {{0x0000}, true}, {}}).ok);
  EXPECT_TRUE(check_spi(board(), board().spi_frames().size(), SpiExpect{0, {}, {}}).ok);
}

TEST_F(ScenarioChecks, StackPeakAndFaults) {
  command("help");
  const uint32_t peak = board().stats().stack_peak_bytes;
  ASSERT_GT(peak, 0u);
  EXPECT_TRUE(check_stats(board(), StatsExpect{peak + 1, 0}).ok);
  const Verdict at_peak = check_stats(board(), StatsExpect{peak, {}});
  EXPECT_FALSE(at_peak.ok) << "below, not at";
  EXPECT_EQ(at_peak.seen, "stack peak " + std::to_string(peak) + " of 1024 bytes, 0 faults");
  EXPECT_FALSE(check_stats(board(), StatsExpect{{}, 1}).ok);
}

}  // namespace
