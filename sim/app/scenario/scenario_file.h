// Scenario files: a test of the firmware on the simulated board written as
// YAML, read into typed steps before the board starts.
//
//   name: dia shows an injected under-voltage
//   board: {bridge2-diag: D3}          # the command line's board options
//   timeout: 5s                        # simulated time for the whole scenario
//   steps:
//     - send-line: dia
//     - wait-serial: "CH2 UV"
//       timeout: 100ms                 # any step; a waiting step's default is 10 s
//
// Values: durations with a unit (250ms, 1.5s, 100us); register values in
// hexadecimal as on the command line (D3, 0xD3, 21 = 0x21); channels,
// duties (%) and frequencies (Hz) decimal; texts with the C escapes of
// --input; pins by board name (DIS1, PWM2, TXD) or as P0.1.  Every mistake
// (an unknown key or step, a bad value or duration, an unknown pin, a
// value of the wrong type) is one message "FILE:LINE:COLUMN: what", with
// the name probably meant for a mistyped key or step.
//
// The user's reference of every step and key is docs/user/scenarios.md; a
// unit test holds its step table to the reader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/board.h"
#include "cli/duration.h"
#include "scenario/console_regex.h"

namespace app::scenario {

// Where a step or value stands in its file, 1-based.
struct Where {
  int line = 0;
  int column = 0;
};

// The board's start-up options, as on the command line.
struct BoardSettings {
  bool bridges = true;
  std::optional<uint8_t> diag[2];
  std::optional<uint8_t> rev[2];
};

// What a channel's bridge must show; unset fields are not checked.
// Tolerances are relative to the expected value.
struct BridgeExpect {
  int channel = 1;
  std::optional<sim::BridgeDrive> drive;
  std::optional<double> duty;       // %
  std::optional<double> frequency;  // Hz
  double tolerance = 0.005;
};

// A PWM output of the microcontroller (PWM1 on P0.0, PWM2 on P0.8).
struct PwmExpect {
  int output = 1;
  std::optional<double> frequency;
  std::optional<double> duty;
  double tolerance = 0.005;
};

// Words of the SPI frames since the previous expect-spi (or the start):
// one value that every frame carries, or the frames' words in order.
struct Words {
  std::vector<uint32_t> words;
  bool every = false;
  bool given() const { return !words.empty(); }
};
struct SpiExpect {
  std::optional<size_t> count;
  Words tx, rx;
};

struct StatsExpect {
  std::optional<uint32_t> stack_peak_below;  // bytes
  std::optional<uint32_t> faults;
};

struct PinRef {
  int port = 0, pin = 0;
  std::string name;  // as the board names it ("DIS1"), or "P0.5"
};

namespace step {
struct Type {
  std::string text;
};
struct SendLine {
  std::string text;
};
struct WaitSerial {
  std::string text;
};
struct WaitSerialRegex {
  std::string pattern;
  ConsoleRegex re;
};
struct ExpectSerialNow {
  std::string text;
};
struct FailSerial {
  std::string text;
};
struct Delay {
  sim::Time duration = 0;
};
struct SetDiag {
  int channel = 1;
  uint8_t value = 0;
};
struct SetRev {
  int channel = 1;
  uint8_t value = 0;
};
struct Bridges {
  bool on = true;
};
struct UartBreak {
  sim::Time duration = 0;
};
struct UartFramingError {
  uint8_t byte = 0x55;
};
struct ExpectPin {
  PinRef pin;
  bool level = false;
};
struct ExpectBridge {
  BridgeExpect expect;
};
struct WaitBridge {
  BridgeExpect expect;
};
struct ExpectSpi {
  SpiExpect expect;
};
struct ExpectPwm {
  PwmExpect expect;
};
struct ExpectStats {
  StatsExpect expect;
};
struct Vcd {
  std::string file;
};
struct Paste {
  std::string text;
};
struct WriteMemory {
  uint32_t address = 0;
  std::string bytes;
};
struct Reset {};
}  // namespace step

using Action =
    std::variant<step::Type, step::SendLine, step::WaitSerial, step::WaitSerialRegex, step::ExpectSerialNow,
                 step::FailSerial, step::Delay, step::SetDiag, step::SetRev, step::Bridges, step::UartBreak,
                 step::UartFramingError, step::ExpectPin, step::ExpectBridge, step::WaitBridge, step::ExpectSpi,
                 step::ExpectPwm, step::ExpectStats, step::Vcd, step::Paste, step::WriteMemory, step::Reset>;

struct Step {
  std::string kind;  // the step's key: "wait-serial", ...
  std::string name;  // optional
  std::optional<sim::Time> timeout;
  std::optional<sim::Time> at;  // starts at this time since power-on (or the last reset), not before
  Where where;
  Action action;
};

// Defaults the file does not override.
inline constexpr sim::Time kStepTimeout = sim::seconds(10);
inline constexpr sim::Time kScenarioTimeout = sim::seconds(60);
inline constexpr sim::Time kBreakDuration = sim::millis(250);  // a terminal program's "send break"
inline constexpr sim::Time kCharDelay = sim::millis(15);

struct Scenario {
  std::string file;  // as given
  std::string name;  // the file's stem when it names none
  BoardSettings board;
  sim::Time timeout = kScenarioTimeout;
  sim::Time char_delay = kCharDelay;
  std::string vcd;  // the whole scenario's waveform
  std::vector<Step> steps;
};

// The most a scenario file may hold: thousands of steps, and what reading
// it takes stays within a few hundred megabytes (YAML's tree of it).
inline constexpr size_t kMostScenarioBytes = size_t{1} << 20;

// Reads a scenario file: a regular file of at most kMostScenarioBytes.
// False with "FILE:LINE:COLUMN: message", or a message naming the file
// when it cannot be read or is no such file (a directory, a FIFO, a
// device, one too large).
bool load_scenario(const std::string& path, Scenario* out, std::string* error);
// The same for a text in memory, reported under the name `file`.
bool parse_scenario(const std::string& text, const std::string& file, Scenario* out, std::string* error);

// The steps a file may hold, by their keys ("send-line", ...), in
// alphabetical order: the reader's own table.
std::vector<std::string> step_kinds();

// A duration with its unit ("250ms", "1.5s", "20us"), read exactly into
// the board's clock as the command line reads its times (cli/duration.h):
// decimal only, and nothing for a value past the clock's range or not zero
// but below a picosecond.  `unit` gets the unit it was given in, `error`
// what was wrong.
struct DurationUnit {
  const char* suffix = "s";
  sim::Time picos = sim::kPicosPerSecond;
};
std::optional<sim::Time> parse_duration(std::string_view text, DurationUnit* unit = nullptr,
                                        DurationError* error = nullptr);

}  // namespace app::scenario
