// The shell's console side on the simulated board: banner and start-up,
// the line editor in the 10 ms tick, the core timer set-up.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::kBanner;
using fwtest::printable;

constexpr uint32_t kSysTickCtrl = 0xE000E010;  // ENABLE 1, TICKINT 2; CLKSOURCE 4 reads as one
constexpr uint32_t kSysTickLoad = 0xE000E014;
constexpr uint32_t kSysTickVal = 0xE000E018;
constexpr uint32_t kShp0 = 0xE000ED1C;  // SVCall in bits 31..24
constexpr uint32_t kShp1 = 0xE000ED20;  // PendSV 23..16, SysTick 31..24
constexpr uint32_t kNvicIp0 = 0xE000E400;

// 115200 baud, 10 bits a character: 86.8 us each.
constexpr sim::Time kCharTime = sim::cycles_to_time(10, 115200);

class ShellConsole : public FirmwareBoard {
 protected:
  // The line editor's buffer and count, as the tick left them.
  std::string line_buffer() {
    const auto at = fw().address_of("SysTick_Handler::message_buffer");
    if (!at) {
      ADD_FAILURE() << "no message_buffer in the image";
      return {};
    }
    const auto bytes = board().read_bytes(*at, 20);
    return std::string(bytes.begin(), bytes.end());
  }
  int line_count() {
    const auto at = fw().address_of("SysTick_Handler::nchar");
    if (!at) {
      ADD_FAILURE() << "no nchar in the image";
      return -1;
    }
    return static_cast<int>(board().read32(*at));
  }
  static std::string padded(std::string s) {
    s.resize(20, '\0');
    return s;
  }
};

// --- start-up ------------------------------------------------------------------

TEST_F(ShellConsole, BannerIsTheFirstAndOnlyOutput) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(kBanner.size(), 169u);
  EXPECT_EQ(take_console(), std::string(kBanner)) << printable(console());
  // Nothing more without input.
  board().run_for(sim::millis(100));
  EXPECT_EQ(take_console(), "");
}

// The banner goes out from the main program before the tick is started: the
// core timer stays off while the banner's characters leave, and is running
// with the 10 ms reload (32 MHz / 100 - 1) once the prompt is out.
TEST_F(ShellConsole, TickStartsOnlyAfterTheBanner) {
  const auto half_banner = [&] { return board().console_output().size() >= 80; };
  board().run_until(half_banner, sim::millis(100));
  ASSERT_TRUE(half_banner()) << printable(board().console_output());
  EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 3u, 0u) << "tick armed while the banner is going out";

  ASSERT_TRUE(boot());
  EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 7u, 7u);
  EXPECT_EQ(board().mmio_read(kSysTickLoad), 32'000'000u / 100u - 1u);
  EXPECT_EQ(board().mmio_read(kShp1) >> 24, 0xC0u);
}

// Keys pressed while the banner is printing wait in the receive FIFO: the
// banner arrives whole and in order, then the first tick echoes them and
// runs the line.  The main program ends in its idle loop.
TEST_F(ShellConsole, KeysTypedDuringTheBannerAreKeptAndRunAfterIt) {
  const auto some_banner = [&] { return board().console_output().size() >= 20; };
  board().run_until(some_banner, sim::millis(100));
  ASSERT_TRUE(some_banner());
  board().console_send("d 1\r");  // a paste: four characters within 0.4 ms

  ASSERT_TRUE(boot());
  board().run_for(sim::millis(60));  // one key per 10 ms tick
  ASSERT_TRUE(wait_prompt(sim::millis(200)));
  EXPECT_EQ(printable(take_console()), printable(std::string(kBanner) + "d 1\r\n>"));
  EXPECT_TRUE(pin(fwtest::kDis1));

  // Thread mode sits in main's idle loop between ticks.
  const auto main_at = fw().address_of("main");
  const auto main_size = board().symbol_size("main");
  ASSERT_TRUE(main_at && main_size);
  for (int i = 0; i < 3; ++i) {
    board().run_for(sim::millis(7));
    const uint32_t pc = board().reg(15);
    EXPECT_GE(pc, *main_at);
    EXPECT_LT(pc, *main_at + *main_size) << "pc 0x" << std::hex << pc;
  }
}

TEST_F(ShellConsole, OneKeyDuringTheBannerIsEchoedRightAfterThePrompt) {
  const auto first_line = [&] { return board().console_output().size() >= 4; };
  board().run_until(first_line, sim::millis(100));
  ASSERT_TRUE(first_line());
  board().console_send("x");
  ASSERT_TRUE(boot());
  board().run_for(sim::millis(30));
  EXPECT_EQ(printable(take_console()), printable(std::string(kBanner) + "x"));
  // It is on the line: entering it runs "x".
  EXPECT_EQ(printable(command("")), printable("\r\n>unknown command\r\n>"));
}

// Bring-up's result decides: failure halts without a word and without the
// tick; "already initialised" starts the shell as success does.
struct BringUpCase {
  const char* name;
  uint32_t status;
  bool shell_runs;
};
void PrintTo(const BringUpCase& c, std::ostream* os) { *os << c.name << " status=" << c.status; }

class ShellBringUp : public FirmwareBoard, public ::testing::WithParamInterface<BringUpCase> {};

TEST_P(ShellBringUp, MainActsOnTheResultOfBringUp) {
  const BringUpCase& c = GetParam();
  // Let bring-up run, then replace its result where main receives it.
  const auto kivo_init = fw().address_of("KIVO_Init");
  ASSERT_TRUE(kivo_init);
  ASSERT_EQ(board().run_to_address(*kivo_init, sim::millis(50)), sim::StopReason::Breakpoint);
  const uint32_t back = board().reg(14) & ~1u;
  ASSERT_EQ(board().run_to_address(back, sim::millis(50)), sim::StopReason::Breakpoint);
  ASSERT_EQ(board().reg(0), 0u) << "bring-up itself failed";
  board().set_reg(0, c.status);

  board().run_for(sim::millis(100));
  if (c.shell_runs) {
    EXPECT_EQ(take_console(), std::string(kBanner));
    EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 7u, 7u);
  } else {
    EXPECT_EQ(take_console(), "");
    EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 3u, 0u);
    board().console_send("?\r");
    board().run_for(sim::millis(100));
    EXPECT_EQ(take_console(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Status, ShellBringUp,
                         ::testing::Values(BringUpCase{"Success", 0, true}, BringUpCase{"Failure", 1, false},
                                           BringUpCase{"AlreadyInitialized", 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- line editor ------------------------------------------------------------------

struct EditCase {
  const char* name;
  std::string keys;    // typed, no end of line
  std::string echo;    // what the terminal receives
  std::string buffer;  // the line as stored (NUL-padded to 20)
  int count;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name << " count=" << c.count; }

const std::vector<EditCase> kEditCases = {
    {"Letters", "abc", "abc", "abc", 3},
    {"BackspaceRemovesTheLast", "abc\b", "abc\b \b", "ab", 2},
    {"EmptyLineBackspaceStillEchoes", "\b", "\b \b", "", 0},
    {"BackspacesBeyondTheStart", "a\b\b", "a\b \b\b \b", "", 0},
    {"Byte127IsStoredNotErasing", "ab\x7f", "ab\x7f", "ab\x7f", 3},
    {"ZeroByteIsStored", std::string("d\0x", 3), std::string("d\0x", 3), std::string("d\0x", 3), 3},
    {"HighBytesAreStored", "\xFF\x80", "\xFF\x80", "\xFF\x80", 2},
    {"NineteenKeptTheRestDropped", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrs", "abcdefghijklmnopqrs", 19},
    {"BackspaceOnAFullLineMakesRoomForOne", "abcdefghijklmnopqrs\btu", "abcdefghijklmnopqrs\b \bt",
     "abcdefghijklmnopqrt", 19},
};

class ShellLineEditor : public ShellConsole, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ShellLineEditor, EchoesAndStores) {
  const EditCase& c = GetParam();
  ASSERT_TRUE(boot());
  take_console();
  type(c.keys);
  board().run_for(sim::millis(5));
  EXPECT_EQ(printable(take_console()), printable(c.echo));
  EXPECT_EQ(printable(line_buffer()), printable(padded(c.buffer)));
  EXPECT_EQ(line_count(), c.count);
}

INSTANTIATE_TEST_SUITE_P(Keys, ShellLineEditor, ::testing::ValuesIn(kEditCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ShellConsole, FirstTickClearsTheLineAndCount) {
  ASSERT_TRUE(boot());
  board().run_for(sim::millis(20));
  EXPECT_EQ(line_count(), 0);
  EXPECT_EQ(line_buffer(), padded(""));
  const auto init = fw().address_of("SysTick_Handler::init");
  ASSERT_TRUE(init);
  EXPECT_EQ(board().read8(*init), 0u);
}

TEST_F(ShellConsole, EnterOnAnEmptyLinePrintsOnlyThePrompt) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(printable(command("")), "\\r\\n>");
  // A line of spaces has an empty command word: nothing either.
  EXPECT_EQ(printable(command("   ")), "   \\r\\n>");
}

// Carriage return and line feed each end a line; a terminal that sends both
// enters the line and then an empty one.
TEST_F(ShellConsole, CarriageReturnAndLineFeedEndLines) {
  ASSERT_TRUE(boot());
  take_console();
  type("d 1\r\n");
  ASSERT_TRUE(wait_prompt());
  EXPECT_EQ(printable(take_console()), "d 1\\r\\n>\\r\\n>");
  EXPECT_TRUE(pin(fwtest::kDis1));

  type("d 2\n");
  ASSERT_TRUE(wait_prompt());
  EXPECT_EQ(printable(take_console()), "d 2\\r\\n>");
  EXPECT_TRUE(pin(fwtest::kDis2));
  EXPECT_EQ(line_count(), 0);
  EXPECT_EQ(line_buffer(), padded(""));
}

// The entered line is cleared after the command has run.
TEST_F(ShellConsole, LineIsEmptyAfterACommand) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(answer("sdfgh"), "unknown command\r\n>");
  EXPECT_EQ(line_count(), 0);
  EXPECT_EQ(line_buffer(), padded(""));
  EXPECT_EQ(answer("d 1"), "");
  EXPECT_TRUE(pin(fwtest::kDis1));
}

// Backspace edits what the command sees.
TEST_F(ShellConsole, BackspaceCorrectsTheCommand) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(printable(command("dix\bs 1 1")), "dix\\b \\bs 1 1\\r\\n>");
  EXPECT_TRUE(pin(fwtest::kDis1));
  EXPECT_EQ(printable(command("\bd 2")), "\\b \\bd 2\\r\\n>");
  EXPECT_TRUE(pin(fwtest::kDis2));
}

// Keys beyond the 19th are dropped, so the command runs on the first 19: a
// frequency of 0000000001 Hz (1 Hz, prescaler 10) rather than 10^15 Hz,
// which would be refused.
TEST_F(ShellConsole, CommandRunsOnTheFirstNineteenCharacters) {
  ASSERT_TRUE(boot());
  const std::string kept = "pwm 1 50 0000000001";
  ASSERT_EQ(kept.size(), 19u);
  EXPECT_EQ(printable(command(kept + "000000")), printable(kept + "\r\n>"));
  board().run_for(sim::millis(1100));  // the new period takes effect at the end of the old one
  const auto s = slice(fwtest::kPwm1Slice);
  EXPECT_EQ(s.psc, 10u);     // 64 MHz >> 10 = 62.5 kHz
  EXPECT_EQ(s.prs, 62499u);  // 62500 counts: 1 Hz
  EXPECT_EQ(s.crs, 31250u);  // 50 %
}

// The interpreter sees the line only up to a stored 0 byte, and the 0 byte
// counts towards the 19.
TEST_F(ShellConsole, ZeroByteEndsTheCommandLine) {
  ASSERT_TRUE(boot());
  const std::string keys = std::string("d 1\0", 4) + "xxxxxxxxxxxxxxx" + "yy";
  const std::string echo = std::string("d 1\0", 4) + "xxxxxxxxxxxxxxx";
  EXPECT_EQ(printable(command(keys)), printable(echo + "\r\n>"));
  EXPECT_TRUE(pin(fwtest::kDis1));
}

// 127 is an ordinary character: "d 1" followed by it names channel "1\x7f".
TEST_F(ShellConsole, Byte127IsPartOfTheCommand) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(printable(command("d 1\x7f")), printable("d 1\x7f\r\n>>unknown argument \r\n>"));
  EXPECT_FALSE(pin(fwtest::kDis1));
}

// --- core timer set-up ---------------------------------------------------------

struct TickConfigCase {
  const char* name;
  uint32_t ticks;
  uint32_t result;
  uint32_t load;  // LOAD afterwards
};
void PrintTo(const TickConfigCase& c, std::ostream* os) { *os << c.name << " ticks=" << c.ticks; }

const std::vector<TickConfigCase> kTickConfigCases = {
    {"ZeroIsRefused", 0, 1, 319'999},
    {"LargestCount", 0x1000000, 0, 0xFFFFFF},
    {"OneMoreIsRefused", 0x1000001, 1, 319'999},
    {"TenMilliseconds", 320'000, 0, 319'999},
};

class ShellSysTickConfig : public ShellConsole, public ::testing::WithParamInterface<TickConfigCase> {};

TEST_P(ShellSysTickConfig, LoadsTheCountOrRefuses) {
  const TickConfigCase& c = GetParam();
  ASSERT_TRUE(boot());
  board().mmio_write(kShp1, 0x00400000);  // SysTick lane 0, PendSV lane 0x40
  board().mmio_write(kSysTickCtrl, 0);    // stop the tick so that a refusal shows as "untouched"
  board().set_mmio_log(true);
  board().clear_mmio_log();

  const auto result = call("SysTick_Config", {c.ticks});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, c.result);
  EXPECT_EQ(board().mmio_read(kSysTickLoad), c.load);
  if (c.result == 0) {
    EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 7u, 7u);
    EXPECT_EQ(board().mmio_read(kShp1), 0xC0400000u);
    EXPECT_LE(board().mmio_read(kSysTickVal), c.load);
  } else {
    EXPECT_EQ(board().mmio_read(kSysTickCtrl) & 3u, 0u);
    EXPECT_EQ(board().mmio_read(kShp1), 0x00400000u);
    for (const auto& a : board().mmio_log())
      EXPECT_FALSE(a.write && a.address >= 0xE000E000 && a.address < 0xE000F000)
          << "write to 0x" << std::hex << a.address;
  }
  // Restore the 10 ms tick for the board's sake.
  call("SysTick_Config", {320'000});
}

INSTANTIATE_TEST_SUITE_P(Ticks, ShellSysTickConfig, ::testing::ValuesIn(kTickConfigCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct PriorityCase {
  const char* name;
  int32_t irqn;
  uint32_t priority;
  uint32_t word;  // the priority register of that number
  uint32_t before;
  uint32_t after;
};
void PrintTo(const PriorityCase& c, std::ostream* os) {
  *os << c.name << " irqn=" << c.irqn << " priority=" << c.priority;
}

// Only bits 7..6 of each byte exist; the presets use only those.
const std::vector<PriorityCase> kPriorityCases = {
    {"Device22Lane2", 22, 2, kNvicIp0 + 5 * 4, 0xC040C040, 0xC080C040},
    {"Device0Lane0", 0, 3, kNvicIp0, 0x40404040, 0x404040C0},
    {"Device31Lane3", 31, 1, kNvicIp0 + 7 * 4, 0x80808080, 0x40808080},
    {"SysTickTopByte", -1, 1, kShp1, 0x00800000, 0x40800000},
    {"PendSVBits23To16", -2, 2, kShp1, 0xC0000000, 0xC0800000},
    {"SVCallTopByte", -5, 3, kShp0, 0x00000000, 0xC0000000},
    {"OnlyTwoBitsSurvive", 22, 7, kNvicIp0 + 5 * 4, 0x00000000, 0x00C00000},
};

class ShellNvicSetPriority : public ShellConsole, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(ShellNvicSetPriority, ChangesOnlyItsLane) {
  const PriorityCase& c = GetParam();
  ASSERT_TRUE(boot());
  board().mmio_write(c.word, c.before);
  ASSERT_TRUE(call("NVIC_SetPriority", {static_cast<uint32_t>(c.irqn), c.priority}));
  EXPECT_EQ(board().mmio_read(c.word), c.after) << std::hex << "0x" << board().mmio_read(c.word);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ShellNvicSetPriority, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& p) { return std::string(p.param.name); });

// NMI and HardFault have fixed priorities and no priority field, and there
// is no device interrupt 32 or above: no priority register is written.
TEST_F(ShellConsole, NvicSetPriorityWritesNothingForNumbersWithoutAField) {
  ASSERT_TRUE(boot());
  board().set_mmio_log(true);
  for (int32_t irqn : {-14, -13, 32, 127}) {
    board().clear_mmio_log();
    ASSERT_TRUE(call("NVIC_SetPriority", {static_cast<uint32_t>(irqn), 3}));
    for (const auto& a : board().mmio_log())
      EXPECT_FALSE(a.write && a.address >= 0xE000E000 && a.address < 0xE000F000)
          << "IRQn " << irqn << ": write to 0x" << std::hex << a.address;
  }
  EXPECT_FALSE(board().fault().faulted) << board().fault().cause;
}

}  // namespace
