// Test fixture for the firmware image running on the simulated board.
//
// The image is loaded once per test suite and the board reset before every
// test.  The helpers drive the console as a person at a terminal does: one
// key every 15 ms (the firmware takes one character per 10 ms tick and its
// receive FIFO holds 8), then wait for the prompt.
//
//   class ShellTest : public fwtest::FirmwareBoard {};
//   TEST_F(ShellTest, Dia) {
//     ASSERT_TRUE(boot());
//     EXPECT_EQ(answer("dia"), "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>");
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/elf_image.h"
#include "board/board.h"
#include "board/board_pins.h"
#include "board/memory_map.h"
#include "shell_texts.h"

namespace fwtest {

// One key per 15 ms: slower than the firmware's 10 ms tick.
inline constexpr sim::Time kKeyInterval = sim::millis(15);
// The console counts as finished when the last byte ended this long ago.
// Output of one command is continuous apart from its SPI exchanges (well
// under 1 ms each), so 5 ms of silence means the command is done.
inline constexpr sim::Time kQuiet = sim::millis(5);

// The banner, as the firmware prints it after reset; it ends with the first prompt.
using fuzz::kBanner;

// The help table as `help` and `?` print it, ending in the prompt.
std::string help_table();

// Board pins of the bridge channels (port, pin).
using PinId = sim::Pin;
inline constexpr PinId kPwm1 = sim::board_pin("PWM1");
inline constexpr PinId kDis1 = sim::board_pin("DIS1");
inline constexpr PinId kDir1 = sim::board_pin("DIR1");
inline constexpr PinId kDis2 = sim::board_pin("DIS2");
inline constexpr PinId kPwm2 = sim::board_pin("PWM2");
inline constexpr PinId kDir2 = sim::board_pin("DIR2");

// CCU40 slices of the two PWM outputs and the registers of a slice.
inline constexpr uint32_t kPwm1Slice = sim::memory_map::block("CCU40_CC40").base;
inline constexpr uint32_t kPwm2Slice = sim::memory_map::block("CCU40_CC42").base;
consteval uint32_t slice_offset(std::string_view reg) {
  return sim::regs::offset(sim::memory_map::block("CCU40_CC40").regs, reg);
}
inline constexpr uint32_t kSlicePsc = slice_offset("PSC");
inline constexpr uint32_t kSlicePr = slice_offset("PR");
inline constexpr uint32_t kSlicePrs = slice_offset("PRS");
inline constexpr uint32_t kSliceCr = slice_offset("CR");
inline constexpr uint32_t kSliceCrs = slice_offset("CRS");

// Shadow and active timer values of one slice.
struct SliceRegs {
  uint32_t psc, pr, prs, cr, crs;
  bool operator==(const SliceRegs&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SliceRegs& s);

// A register write seen in the peripheral access log, with the value the
// same register last read before it.
struct RegWrite {
  uint32_t address, value, read_before;
};

// Bytes with the control characters spelled out, for failure messages.
std::string printable(std::string_view bytes);

// Everything a test does with one board that runs the firmware image.
class FirmwareSession {
 public:
  // `image` provides the symbol names as the compiler wrote them (see address_of).
  FirmwareSession(sim::Board& board, const sim::ElfImage& image) : board_(board), image_(image) {}

  sim::Board& board() { return board_; }

  // Runs from reset until the banner's prompt has gone out and the line is
  // quiet.  False (with a test failure naming what was seen) otherwise.
  bool boot(sim::Time timeout = sim::millis(200));

  // Sends the keys one by one, `interval` apart, running the board meanwhile.
  void type(std::string_view keys, sim::Time interval = kKeyInterval);
  // Runs until every key has gone out, the console output since the last
  // take ends with the prompt '>' and the line has been quiet for kQuiet.
  bool wait_prompt(sim::Time timeout = sim::seconds(2));
  // Runs until the console has been quiet for kQuiet (whatever it ends with).
  bool wait_quiet(sim::Time timeout = sim::seconds(2));

  // Console output since the last take_console() (or reset).
  std::string console() const;
  std::string take_console();

  // Types `line` and a carriage return, waits for the prompt and returns
  // everything printed meanwhile: the echo, "\r\n>" and the answer.
  std::string command(std::string_view line);
  // As command(), but only what follows the echo and the "\r\n>" printed
  // when the line was entered: the command's own answer.
  std::string answer(std::string_view line);

  bool pin(PinId p) const { return board_.pin(p.port, p.pin); }

  // SPI frames since the last take_spi_frames() (or reset).
  std::vector<sim::SpiFrame> spi_frames() const;
  std::vector<sim::SpiFrame> take_spi_frames();
  // Words sent by the firmware in the frames since the last take.
  std::vector<uint16_t> take_spi_sent();

  SliceRegs slice(uint32_t base);

  // Address of a firmware function or object by its plain name: an
  // extern "C" name as it is, a C++ name without its namespace-free
  // signature (so "SysTick_Config" finds the unit-local C++ function).
  std::optional<uint32_t> address_of(std::string_view name) const;
  // Calls a firmware function by plain name; nothing if it is not in the
  // image, faults or does not return.
  std::optional<uint32_t> call(std::string_view name, std::initializer_list<uint32_t> args = {},
                               sim::Time timeout = sim::seconds(1));

  // Forgets the marks (after the test reset the board itself).
  void restart_marks();

 private:
  sim::Board& board_;
  const sim::ElfImage& image_;
  size_t console_mark_ = 0;
  size_t spi_mark_ = 0;
};

// GoogleTest fixture: one board per suite with the image loaded, put back as
// loaded (its flash too) before every test.
class FirmwareBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { open_suite(image_path()); }
  static void TearDownTestSuite() { close_suite(); }
  void SetUp() override;

  // The image under test: the environment variable BRIDGETERM_ELF when set
  // (to try another build), else the test program's BRIDGETERM_ELF.
  static std::string image_path();
  // A suite that needs other board options (no bridges, ...) hides
  // SetUpTestSuite with one that passes them here.
  static void open_suite(const std::string& path, const sim::BoardOptions& options = {});
  static void close_suite();

  sim::Board& board() { return *suite_board_; }
  FirmwareSession& fw() { return *session_; }

  bool boot(sim::Time timeout = sim::millis(200)) { return fw().boot(timeout); }
  void type(std::string_view keys, sim::Time interval = kKeyInterval) { fw().type(keys, interval); }
  bool wait_prompt(sim::Time timeout = sim::seconds(2)) { return fw().wait_prompt(timeout); }
  std::string console() const { return session_->console(); }
  std::string take_console() { return fw().take_console(); }
  std::string command(std::string_view line) { return fw().command(line); }
  std::string answer(std::string_view line) { return fw().answer(line); }
  bool pin(PinId p) const { return session_->pin(p); }
  std::vector<sim::SpiFrame> take_spi_frames() { return fw().take_spi_frames(); }
  std::vector<uint16_t> take_spi_sent() { return fw().take_spi_sent(); }
  SliceRegs slice(uint32_t base) { return fw().slice(base); }
  // Address of a firmware symbol by plain name; a test failure when absent.
  uint32_t sym(const char* name) {
    const auto at = fw().address_of(name);
    EXPECT_TRUE(at.has_value()) << "no symbol " << name;
    return at.value_or(0);
  }
  // Runs the reset sequence up to the entry of main.
  void to_main() { ASSERT_EQ(board().run_to("main", sim::millis(50)), sim::StopReason::Breakpoint); }
  // Register writes in the peripheral access log, each with the value the
  // same register last read before it (0xDEADBEEF when it was not read);
  // stops logging.
  std::vector<RegWrite> register_writes();
  std::optional<uint32_t> call(std::string_view name, std::initializer_list<uint32_t> args = {},
                               sim::Time timeout = sim::seconds(1)) {
    return fw().call(name, args, timeout);
  }

 private:
  static std::unique_ptr<sim::Board> suite_board_;
  static std::unique_ptr<sim::ElfImage> suite_image_;
  // The board as the image was loaded: each test starts from it, its flash
  // as programmed (a reset keeps what a test wrote there).
  static std::unique_ptr<sim::Board::Snapshot> suite_loaded_;
  std::unique_ptr<FirmwareSession> session_;
};

inline std::string FirmwareBoard::image_path() {
  if (const char* env = std::getenv("BRIDGETERM_ELF"); env != nullptr && *env != '\0') return env;
#ifdef BRIDGETERM_ELF
  return BRIDGETERM_ELF;
#else
  return "";
#endif
}

}  // namespace fwtest
