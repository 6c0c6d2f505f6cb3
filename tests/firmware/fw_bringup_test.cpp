// Board bring-up of the real image on the simulated board: the order in
// which the services come up, the stop at the first failure, and the board
// as the shell finds it afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::SliceRegs;

constexpr uint32_t kPort[] = {0x40040000, 0x40040100};
constexpr uint32_t kOmr = 0x04, kIocr = 0x10;
constexpr uint32_t kSpiChannel = 0x48000000, kConsoleChannel = 0x48000200;
constexpr uint32_t kCcr = 0x40, kDxcr0 = 0x1C, kInpr = 0x18, kPcr = 0x3C, kRbctr = 0x10C;

// PWM_t and GLOBAL_CCU4_t
constexpr uint32_t kTimerType = 40, kState = 41, kIsInitialized = 13;
constexpr uint8_t kUninitialized = 2, kRunning = 3;

class Bringup : public FirmwareBoard {
 protected:
  // Runs KIVO_Init by name with the access log on; its result.
  uint32_t kivo_init() {
    board().set_mmio_log(true);
    board().clear_mmio_log();
    const auto r = fw().call("KIVO_Init");
    board().set_mmio_log(false);
    EXPECT_TRUE(r);
    return r.value_or(0xFF);
  }
  // (port, value) of every OMR store: each pin's initial level, in set-up order.
  std::vector<std::pair<int, uint32_t>> omr_writes() {
    std::vector<std::pair<int, uint32_t>> out;
    for (const auto& a : board().mmio_log())
      for (int p = 0; p < 2; ++p)
        if (a.write && a.address == kPort[p] + kOmr) out.emplace_back(p, a.value);
    return out;
  }
  bool touched(uint32_t base, uint32_t size) {
    for (const auto& a : board().mmio_log())
      if (a.address >= base && a.address < base + size) return true;
    return false;
  }
  // Index in the log of the first write matching, or -1.
  long first_write(uint32_t address, uint32_t value, uint32_t mask = 0xFFFFFFFF) {
    const auto& log = board().mmio_log();
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].write && log[i].address == address && (log[i].value & mask) == value) return static_cast<long>(i);
    return -1;
  }
  uint8_t pin_mode(int port, int pin) {
    return static_cast<uint8_t>((board().mmio_read(kPort[port] + kIocr + 4 * (pin / 4)) >> (8 * (pin % 4))) & 0xF8);
  }
};

// Initial levels as the services write them, one store per pin.
const std::vector<std::pair<int, uint32_t>> kUartPins = {{1, 1u << 3}, {1, 1u << 2}};  // receive, transmit: high
const std::vector<std::pair<int, uint32_t>> kControlPins = {
    {0, 0x10000u << 4}, {0, 0x10000u << 1}, {0, 0x10000u << 3}, {0, 0x10000u << 12}};  // DIS2 DIS1 DIR1 DIR2: low
const std::pair<int, uint32_t> kPwm1Pin = {0, 0x10000u << 0}, kPwm2Pin = {0, 0x10000u << 8};
const std::vector<std::pair<int, uint32_t>> kSpiPins = {
    {1, 0}, {1, 1u << 1}, {0, 1u << 7}, {0, 1u << 9}};  // data in (no level), data out, clock, select

std::vector<std::pair<int, uint32_t>> concat(std::initializer_list<std::vector<std::pair<int, uint32_t>>> parts) {
  std::vector<std::pair<int, uint32_t>> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Bringup, ServicesComeUpInTheFixedOrder) {
  to_main();
  EXPECT_EQ(board().read8(sym("CLOCK_VEK1_0")), 0u);
  EXPECT_EQ(kivo_init(), 0u);
  EXPECT_EQ(board().read8(sym("CLOCK_VEK1_0")), 1u);
  EXPECT_EQ(omr_writes(), concat({kUartPins, kControlPins, {kPwm1Pin, kPwm2Pin}, kSpiPins}));
}

TEST_F(Bringup, ConsoleAndSpiConnectInputsBeforeAndOutputsAfterTheChannelStarts) {
  to_main();
  ASSERT_EQ(kivo_init(), 0u);
  // Console: receive pin, channel, UART mode, transmit pin, interrupt pointer.
  const long rx_pin = first_write(kPort[1] + kOmr, 1u << 3);
  const long uart_mode = first_write(kConsoleChannel + kCcr, 0x2, 0xF);
  const long tx_pin = first_write(kPort[1] + kOmr, 1u << 2);
  const long uart_inpr = first_write(kConsoleChannel + kInpr, 0, 0x70000);
  EXPECT_LT(rx_pin, first_write(kConsoleChannel + 0x0C, 0x3));
  EXPECT_LT(rx_pin, uart_mode);
  EXPECT_LT(uart_mode, tx_pin);
  EXPECT_LT(tx_pin, uart_inpr);
  // SPI: data-in pin and input stage, SPI mode, the three outputs, select 0, FIFOs.
  const long miso = first_write(kPort[1] + kOmr, 0);
  const long dx0 = first_write(kSpiChannel + kDxcr0, 0x2, 0x7);
  const long spi_mode = first_write(kSpiChannel + kCcr, 0x1, 0xF);
  const long mosi = first_write(kPort[1] + kOmr, 1u << 1);
  const long select = first_write(kPort[0] + kOmr, 1u << 9);
  const long select_enable = first_write(kSpiChannel + kPcr, 0x10000, 0xFF0000);
  const long rx_fifo = first_write(kSpiChannel + kRbctr, 0x04000000, 0x07000000);
  EXPECT_LT(first_write(kSpiChannel + kPcr, 0x0F), miso);
  EXPECT_LT(miso, dx0);
  EXPECT_LT(dx0, spi_mode);
  EXPECT_LT(spi_mode, mosi);
  EXPECT_LT(mosi, select);
  EXPECT_LT(select, select_enable);
  EXPECT_LT(select_enable, rx_fifo);
  for (long i : {rx_pin, uart_mode, tx_pin, uart_inpr, miso, dx0, spi_mode, mosi, select, select_enable, rx_fifo})
    EXPECT_GE(i, 0);
}

// --- stop at the first failure ------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* instance;  // whose byte is preset before the call
  uint32_t offset;
  uint8_t value;
  uint32_t result;
  std::vector<std::pair<int, uint32_t>> pins;  // the pins set up before the stop
  bool spi;                                    // SPI brought up
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    // Already running: a second init is refused.
    {"Pwm1AlreadyRunning", "PWM1", kState, kRunning, 1, concat({kUartPins, kControlPins}), false},
    {"Pwm1OtherTimerKind", "PWM1", kTimerType, 1, 1, concat({kUartPins, kControlPins}), false},
    {"Pwm2AlreadyRunning", "PWM2", kState, kRunning, 1, concat({kUartPins, kControlPins, {kPwm1Pin}}), false},
    // An initialised clock service still reports success: nothing stops.
    {"ClockAlreadyInitialised", "CLOCK_VEK1_0", 0, 1, 0,
     concat({kUartPins, kControlPins, {kPwm1Pin, kPwm2Pin}, kSpiPins}), true},
};

class BringupFailure : public Bringup, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BringupFailure, StopsAtTheFirstAndReturnsIt) {
  const FailureCase& c = GetParam();
  to_main();
  board().write8(sym(c.instance) + c.offset, c.value);
  const uint8_t pwm2_state = board().read8(sym("PWM2") + kState);
  EXPECT_EQ(kivo_init(), c.result);
  EXPECT_EQ(omr_writes(), c.pins);
  EXPECT_EQ(touched(kSpiChannel, 0x200), c.spi);
  if (!c.spi && std::string(c.instance) == "PWM1") {
    EXPECT_EQ(board().read8(sym("PWM2") + kState), pwm2_state) << "PWM2 untouched";
    EXPECT_EQ(board().read8(sym("GLOBAL_CCU4_0") + kIsInitialized), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Chain, BringupFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Bringup, AFailedBringupHaltsBeforeTheShell) {
  to_main();
  board().write8(sym("PWM2") + kState, kRunning);
  board().run_for(sim::millis(100));
  EXPECT_EQ(board().console_output(), "");
  EXPECT_FALSE(board().fault().faulted);
}

TEST_F(Bringup, ClockServiceInitialisesOnceAndSucceedsTwice) {
  to_main();
  const uint32_t clock = sym("CLOCK_VEK1_0");
  EXPECT_EQ(fw().call("CLOCK_VEK1_Init", {clock}), 0u);
  EXPECT_EQ(board().read8(clock), 1u);
  EXPECT_EQ(fw().call("CLOCK_VEK1_Init", {clock}), 0u);
  EXPECT_EQ(board().read8(clock), 1u);
}

// --- the board after bring-up ---------------------------------------------------------

TEST_F(Bringup, ControlPinsAreLowPushPullOutputs) {
  ASSERT_TRUE(boot());
  for (const auto& p : {fwtest::kDis1, fwtest::kDir1, fwtest::kDis2, fwtest::kDir2}) {
    EXPECT_FALSE(pin(p)) << "P" << p.port << "." << p.pin;
    EXPECT_EQ(pin_mode(p.port, p.pin), 0x80) << "P" << p.port << "." << p.pin;
  }
}

TEST_F(Bringup, BothPwmOutputsRunAt1000HzAndZeroPercent) {
  ASSERT_TRUE(boot());
  // 64 MHz / 64000 counts; compare 64000 is never reached: low.
  const SliceRegs running{0, 63999, 63999, 64000, 64000};
  EXPECT_EQ(slice(fwtest::kPwm1Slice), running);
  EXPECT_EQ(slice(fwtest::kPwm2Slice), running);
  for (uint32_t base : {fwtest::kPwm1Slice, fwtest::kPwm2Slice})
    EXPECT_EQ(board().mmio_read(base + 0x08) & 1u, 1u) << "timer running";
  for (const char* name : {"PWM1", "PWM2"}) EXPECT_EQ(board().read8(sym(name) + kState), kRunning) << name;
  for (const auto& p : {fwtest::kPwm1, fwtest::kPwm2}) {
    EXPECT_EQ(pin_mode(p.port, p.pin), 0xA0);
    EXPECT_EQ(board().net(p.port, p.pin), sim::Waveform::constant(false));
  }
  EXPECT_EQ(board().read8(sym("GLOBAL_CCU4_0") + kIsInitialized), 1u);
}

TEST_F(Bringup, ConsoleRunsAt115200EightNOneOnP12AndP13) {
  // The terminal decodes the banner at 115200 8N1 from P1.2.
  ASSERT_TRUE(boot());
  EXPECT_EQ(pin_mode(1, 2), 0xB8);
  EXPECT_EQ(pin_mode(1, 3), 0x00);
  EXPECT_TRUE(pin({1, 2})) << "idle high";
  // ... and what it sends on P1.3 arrives: the shell echoes it.
  take_console();
  type("h");
  board().run_for(sim::millis(20));
  EXPECT_EQ(take_console(), "h");
  EXPECT_EQ(fw().call("VEK_SCU_CLOCK_GetPeripheralClockFrequency"), 32000000u);
}

TEST_F(Bringup, SpiBusRunsAt100kHzWithSixteenBitWordsOnItsFourPins) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(pin_mode(1, 1), 0xB0);  // data out
  EXPECT_EQ(pin_mode(1, 0), 0x00);  // data in
  EXPECT_EQ(pin_mode(0, 7), 0xB0);  // shift clock
  EXPECT_EQ(pin_mode(0, 9), 0xB0);  // slave select 0
  EXPECT_FALSE(pin({0, 7})) << "clock idles low";
  EXPECT_TRUE(pin({0, 9})) << "select idles high";

  const uint32_t buf = sym("Heap_Bank1_Start") + 0x200;
  board().write32(buf, 0xB00F);
  board().clear_history();
  ASSERT_EQ(fw().call("SPI_MASTER_Transfer", {sym("SPI"), buf, buf + 4, 1}), 0u);
  board().run_for(sim::millis(1));

  const auto& frames = board().spi_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bits, 16);
  EXPECT_EQ(frames[0].tx, 0xB00Fu);

  // 100 kHz: a rising clock edge every 10 us inside the frame.
  std::vector<sim::Time> rising;
  for (const auto& ch : board().pin_history())
    if (ch.port == 0 && ch.pin == 7 && !ch.carrying.periodic && ch.carrying.level) rising.push_back(ch.at);
  ASSERT_EQ(rising.size(), 16u);
  for (size_t i = 1; i < rising.size(); ++i) EXPECT_EQ(rising[i] - rising[i - 1], sim::micros(10)) << i;
  EXPECT_GE(rising.front(), frames[0].start);
  EXPECT_LE(rising.back(), frames[0].end);
}

}  // namespace
