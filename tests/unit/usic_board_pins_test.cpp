// The serial unit with the board's real pin routing: USIC0 behind the port
// model, the two bridge devices on the SPI nets, a logic analyser on the
// bus and the terminal on the console line, configured with the firmware's
// register sequences.
#include <string>

#include "board/spi_monitor.h"
#include "board/tdb4718.h"
#include "chip/ports.h"
#include "usic_fixture.h"

namespace usic_test {
namespace {

class UsicOnTheBoardPins : public ::testing::Test {
 protected:
  Context ctx;
  BoardOptions options;
  Ports ports{ctx};
  Usic0 usic{ctx};
  BridgeChain chain{ctx, options};
  SpiBusMonitor monitor{ctx};
  ConsoleTerminal term{ctx, 115200};

  void SetUp() override {
    ctx.set_clocks(32'000'000, 32'000'000);
    ctx.set_gated_mask(0);
    // the same register sequences as the firmware (see usic_fixture.h), with
    // the pins configured in the order the services use
    UsicProgram p{&usic};
    p.setup_console();
    set_iocr(1, 2, 0xB8);  // P1.2: push-pull, USIC0 channel 1 data out
    p.setup_spi();
    set_iocr(1, 1, 0xB0);  // P1.1 data out, P0.7 clock, P0.9 select 0
    set_iocr(0, 7, 0xB0);
    set_iocr(0, 9, 0xB0);
    set_iocr(0, 1, 0x80);  // DIS1 and DIS2: outputs of their latches, low
    set_iocr(0, 4, 0x80);
  }
  void set_iocr(int port, int pin, uint8_t code) {
    const uint32_t off = 0x100u * port + 0x10 + 4 * (pin / 4);
    const uint32_t shift = 8 * (pin % 4);
    ports.write(off, (ports.read(off, 4) & ~(0xFFu << shift)) | (uint32_t{code} << shift), 4);
  }
  void run_until(Time t) {
    ctx.events.run_due(t, [this](Time at) { ctx.set_now(at); });
    ctx.set_now(t);
  }
  uint16_t transfer(uint16_t word) {
    usic.write(kCh0 + usic::TRBSCR, 0x4000, 4);
    usic.write(kCh0 + usic::IN, word, 4);
    const Time end = ctx.now() + millis(1);
    while ((usic.read(kCh0 + usic::TRBSR, 4) & usic::trbsr::REMPTY) && ctx.now() < end)
      run_until(ctx.events.next_time());
    return static_cast<uint16_t>(usic.read(kCh0 + usic::OUTR, 4));
  }
};

TEST_F(UsicOnTheBoardPins, ReadDiagnosisTwiceThroughTheChain) {
  // the request is answered in the next frame: both devices report 0xDF
  transfer(0x0000);
  EXPECT_EQ(transfer(0x0000), 0xDFDF);
  run_until(ctx.now() + millis(1));
  ASSERT_EQ(monitor.frames().size(), 2u);
  for (const SpiFrame& f : monitor.frames()) {
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.tx, 0x0000u);
    EXPECT_EQ(f.end - f.start, micros(200));  // 2 + 16 + 2 periods of 10 us
  }
  EXPECT_EQ(monitor.frames()[1].rx, 0xDFDFu);
  // read revision, answered by each device with its revision byte
  transfer(0x2020);
  EXPECT_EQ(transfer(0x0000), (options.bridge_rev[1] << 8) | options.bridge_rev[0]);
}

TEST_F(UsicOnTheBoardPins, ConsoleBothWays) {
  for (char ch : std::string("\r\n>")) {
    usic.write(kCh1 + usic::IN, static_cast<uint8_t>(ch), 4);
    const Time end = ctx.now() + millis(1);
    while (!(usic.read(kCh1 + usic::TRBSR, 4) & usic::trbsr::STBI) && ctx.now() < end)
      run_until(ctx.events.next_time());
    usic.write(kCh1 + usic::TRBSCR, 0x100, 4);
  }
  term.send("dia\r");
  run_until(ctx.now() + millis(2));
  EXPECT_EQ(term.output(), "\r\n>");
  EXPECT_EQ(term.framing_errors(), 0u);
  std::string got;
  while (!(usic.read(kCh1 + usic::TRBSR, 4) & usic::trbsr::REMPTY))
    got.push_back(static_cast<char>(usic.read(kCh1 + usic::OUTR, 4)));
  EXPECT_EQ(got, "dia\r");
}

}  // namespace
}  // namespace usic_test
