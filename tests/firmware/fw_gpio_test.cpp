// Port pin driver of the real image on the simulated board: the order and
// the exact register effect of a pin's set-up, for a table of pins and
// configurations.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;

constexpr uint32_t kPortBase[] = {0x40040000, 0x40040100, 0x40040200};
constexpr uint32_t kOmr = 0x04, kIocr = 0x10, kPhcr = 0x40, kPdisc = 0x60, kPps = 0x70, kHwsel = 0x74, kOut = 0x00;

struct PinCase {
  const char* name;
  int port;
  uint32_t pin;
  uint8_t mode;        // code in bits 7:3 of the pin's IOCR byte
  uint8_t hysteresis;  // 0 standard, 4 large
  uint32_t level;      // 0x10000 low, 0x1 high, 0: neither
};
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

const PinCase kPins[] = {
    {"Dir2PushPullLow", 0, 12, 0x80, 0, 0x10000},       {"Pwm2Alt4Low", 0, 8, 0xA0, 0, 0x10000},
    {"Ss0Alt6HighLargeHysteresis", 0, 9, 0xB0, 4, 0x1}, {"ConsoleReceiveInput", 1, 3, 0x00, 0, 0x1},
    {"DataInNeitherLevel", 1, 0, 0x00, 0, 0x0},         {"Port2PullUpInput", 2, 5, 0x10, 4, 0x1},
    {"Port2OpenDrainAlt7", 2, 15, 0xF8, 0, 0x10000},
};

class GpioInit : public FirmwareBoard, public ::testing::WithParamInterface<PinCase> {};

TEST_P(GpioInit, InputThenHysteresisLevelMode) {
  const PinCase& c = GetParam();
  to_main();
  const uint32_t base = kPortBase[c.port];
  const uint32_t iocr = base + kIocr + 4 * (c.pin / 4);
  const uint32_t phcr = base + kPhcr + 4 * (c.pin / 8);
  const uint32_t iocr_shift = 8 * (c.pin % 4);
  const uint32_t phcr_shift = 4 * (c.pin % 8);

  // The pin's fields start set (an alternate output, large hysteresis,
  // hardware control), so every clearing shows.
  board().mmio_write(iocr, 0xF8F8F8F8);
  board().mmio_write(phcr, 0x44444444);
  board().mmio_write(base + kHwsel, 0xFFFFFFFF);

  // The configuration record, in free RAM above the zero-initialised data.
  const uint32_t config = *fw().address_of("Heap_Bank1_Start") + 0x200;
  board().write32(config, c.mode | (uint32_t{c.hysteresis} << 8));
  board().write32(config + 4, c.level);

  board().set_mmio_log(true);
  board().clear_mmio_log();
  ASSERT_TRUE(fw().call("VEK_GPIO_Init", {base, c.pin, config}));
  board().set_mmio_log(false);

  // Each read-modify-write changes only the pin's field of what it read.
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  std::vector<uint32_t> reads_before;  // the value last read from the address written
  std::map<uint32_t, uint32_t> last_read;
  for (const auto& a : board().mmio_log()) {
    ASSERT_TRUE(a.address >= base && a.address < base + 0x100) << std::hex << a.address;
    if (!a.write) {
      last_read[a.address] = a.value;
      continue;
    }
    writes.emplace_back(a.address, a.value);
    reads_before.push_back(last_read.count(a.address) ? last_read[a.address] : 0xDEADBEEF);
    last_read.erase(a.address);
  }

  std::vector<uint32_t> order;
  for (const auto& w : writes) order.push_back(w.first);
  std::vector<uint32_t> expected_order = {iocr, base + kHwsel, phcr, phcr};
  if (c.port == 2) expected_order.push_back(base + kPdisc);
  expected_order.push_back(base + kOmr);
  expected_order.push_back(iocr);
  ASSERT_EQ(order, expected_order);

  size_t i = 0;
  EXPECT_EQ(writes[i].second, reads_before[i] & ~(0xF8u << iocr_shift)) << "mode field cleared";
  ++i;
  EXPECT_EQ(writes[i].second, reads_before[i] & ~(0x3u << (2 * c.pin))) << "hardware control cleared";
  ++i;
  EXPECT_EQ(writes[i].second, reads_before[i] & ~(0x4u << phcr_shift)) << "hysteresis cleared";
  ++i;
  EXPECT_EQ(writes[i].second, reads_before[i] | (uint32_t{c.hysteresis} << phcr_shift)) << "hysteresis set";
  ++i;
  if (c.port == 2) {
    EXPECT_EQ(writes[i].second, reads_before[i] & ~(1u << c.pin)) << "digital input enabled";
    ++i;
  }
  // A plain store, not read first: the level for this pin alone.
  EXPECT_EQ(writes[i].second, c.level << c.pin) << "OMR";
  EXPECT_EQ(reads_before[i], 0xDEADBEEFu) << "OMR was read";
  ++i;
  EXPECT_EQ(writes[i].second, reads_before[i] | (uint32_t{c.mode} << iocr_shift)) << "mode set";
}

INSTANTIATE_TEST_SUITE_P(Pins, GpioInit, ::testing::ValuesIn(kPins),
                         [](const auto& p) { return std::string(p.param.name); });

class GpioBoard : public FirmwareBoard {};

TEST_F(GpioBoard, InitNeverTouchesOutPpsOrPdiscOfPorts0And1) {
  to_main();
  board().set_mmio_log(true);
  board().clear_mmio_log();
  ASSERT_TRUE(fw().call("KIVO_Init"));  // every pin of the board
  for (const auto& a : board().mmio_log()) {
    if (!a.write) continue;
    for (int port = 0; port < 3; ++port) {
      EXPECT_NE(a.address, kPortBase[port] + kOut);
      EXPECT_NE(a.address, kPortBase[port] + kPps);
    }
    EXPECT_NE(a.address, kPortBase[0] + kPdisc);
    EXPECT_NE(a.address, kPortBase[1] + kPdisc);
  }
}

}  // namespace
