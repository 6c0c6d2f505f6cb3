// The board view's messages: JSON text frames on one WebSocket per page.
// web/PROTOCOL.md describes every message and field; web/src/protocol.ts
// holds the same types for the page.  Change the three together.
//
// The program sends the page what the board does, as events: a "hello" and
// a full "state" when the page connects (and again after a reset, or when a
// slow page fell behind and was resynchronised), then "batch" messages, at
// most one per flush interval, with the pin and bridge changes in time order
// per signal, the console bytes and the run status.  The page never asks
// for state; it sends only what the user does ("keys", "run", "inject", ...).
//
// Times are simulated seconds, frequencies hertz, duty cycles percent.
// Console bytes travel as JSON strings whose characters U+0000 to U+00FF
// are the bytes 0 to 255 (so 0xB0 is "\u00b0", encoded in UTF-8 on the wire).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/sim_time.h"
#include "base/wiring.h"
#include "board/board_types.h"
#include "cli/escapes.h"

namespace app::web {

constexpr int kProtocolVersion = 1;

// Waiting: the board has not started, because the program's console waits
// for its first client (a TCP console).
enum class RunState : uint8_t { Running, Paused, Faulted, Waiting };
enum class Speed : uint8_t { Realtime, X10, Max };

struct RunStatus {
  RunState state = RunState::Running;
  Speed speed = Speed::Realtime;
  double ratio = 0;  // simulated seconds per wall second, lately
  bool operator==(const RunStatus&) const = default;
};

const char* to_string(RunState s);
const char* to_string(Speed s);
std::optional<Speed> parse_speed(std::string_view name);
const char* to_string(sim::BridgeDrive d);

// Who types on the console line.
enum class Role : uint8_t { Keyboard, Watch };                          // of the page told
enum class Holder : uint8_t { ThisPage, OtherPage, Terminal, Nobody };  // who has the keys

// --- what the program sends --------------------------------------------------------

struct PinEvent {
  sim::Time at = 0;
  int signal = 0;  // index into the hello's signal list
  sim::Waveform wave;
};
// More changes of one signal in one batch than a batch carries: from..to
// held `edges` changes that were not sent one by one.  The signal's
// waveform after `to` follows as a PinEvent.
struct GapEvent {
  int signal = 0;
  sim::Time from = 0;
  sim::Time to = 0;
  uint64_t edges = 0;
};
struct BridgeEvent {
  sim::Time at = 0;
  int channel = 1;
  sim::BridgeState state;
};
using Event = std::variant<PinEvent, GapEvent, BridgeEvent>;

struct Batch {
  sim::Time time = 0;  // the board's time when the batch was cut
  RunStatus run;
  std::vector<Event> events;
  std::string console;           // bytes from the board since the last batch
  uint64_t console_dropped = 0;  // bytes a backlog limit discarded before `console`
};

struct DeviceInfo {
  bool present = true;  // the devices answer on the SPI bus
  uint8_t revision[2] = {0x21, 0x21};
  bool can_remove = false;  // the program can take them off the bus while it runs
};

struct Snapshot {
  sim::Time time = 0;
  RunStatus run;
  std::vector<sim::Waveform> signals;  // by the hello's list
  sim::BridgeState bridges[2];
  DeviceInfo devices;
  std::string console;  // the recent console output, for a page that joins late
  std::string fault;    // empty unless the firmware stopped in a fault
};

std::string encode_hello(const std::vector<std::string>& signal_names, std::string_view program);
std::string encode_state(const Snapshot& s);
std::string encode_batch(const Batch& b);
std::string encode_role(Role role, Holder holder);
// The devices came off the bus or back: with both channels' bridge state then.
std::string encode_devices(const DeviceInfo& d, const sim::BridgeState (&bridges)[2]);
std::string encode_fault(std::string_view text, sim::Time at);
std::string encode_error(std::string_view message);

// The inputs of the run's history, for the strip's markers: from the
// `first` one on (the list keeps the most recent), `made` of them made by
// the board so far (the rest lie ahead of a board gone back).
struct InputMark {
  sim::Time at = 0;
  std::string what;  // in a few words ("keys \"dia\\r\"", "diag ch2 D3")
};
struct InputList {
  uint64_t first = 0;
  uint64_t made = 0;
  std::vector<InputMark> marks;
};
std::string encode_inputs(const InputList& list);

// --- what the page sends --------------------------------------------------------------

struct KeysCommand {
  std::string bytes;
};
struct TakeConsoleCommand {};
struct RunCommand {};
struct PauseCommand {};
struct ResetCommand {};
struct SpeedCommand {
  Speed speed;
};
struct InjectCommand {
  int channel;
  uint8_t diagnosis;
};
struct BackCommand {
  uint64_t input = 0;  // the board goes back to just before this input of the history
};
struct DevicesCommand {
  bool present;
};
using Command = std::variant<KeysCommand, TakeConsoleCommand, RunCommand, PauseCommand, ResetCommand, SpeedCommand,
                             InjectCommand, DevicesCommand, BackCommand>;

// Parses one message from a page; nothing, with a one-line reason, for a
// message that is not JSON, has an unknown type or a field out of range.
std::optional<Command> decode_command(std::string_view text, std::string* error);

// Console bytes travel as code points U+0000..U+00FF (cli/escapes.h).
using app::bytes_to_utf8;
using app::utf8_to_bytes;

}  // namespace app::web
