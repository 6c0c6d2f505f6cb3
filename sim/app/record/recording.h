// The recording of a session (--record FILE, docs/user/time-travel.md): a
// text file of JSON lines, one object each.  The first line names the
// format and its version, the image (its path and the hash of its loadable
// contents), the board's options and how the run started; every further
// line is one record, written and flushed as it happens:
//
//   {"format":"bridgeterm-recording","version":1,"program":"bridgeterm-sim 0.1.0",
//    "image":{"path":"build/firmware/bridgeterm.elf","sha256":"3f2a..."},
//    "board":{"bridges":true,"bridge1-rev":"21","bridge2-rev":"21","check-alignment":true,
//             "console-baud":115200},"start":"power-on"}
//   {"t":"0.0651","n":48211,"console":"d"}
//   {"t":"0.4","n":60113,"diag":{"ch":2,"value":"D3"}}
//   {"t":"1.25","n":91002,"end":{...}}
//
// `t` is the simulated time in seconds, exact to the picosecond, `n` the
// instructions the core had retired; the one other key says what came in
// (the inputs of sim::BoardInput, a return to an earlier moment, a snapshot
// file restored, the end of the session).  A recording cut short (the
// session killed) ends without an end record and replays as far as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/board.h"
#include "board/history.h"

namespace app::record {

constexpr int kVersion = 1;
constexpr const char* kFormat = "bridgeterm-recording";

// How the recorded run started.
struct Start {
  std::string snapshot;  // empty: power-on; else the snapshot file it started from
  std::string hash;      // the file's SHA-256
  bool operator==(const Start&) const = default;
};

struct Header {
  int version = kVersion;
  std::string program;
  std::string image_path;
  std::string image_hash;  // Board::image_hash()
  sim::BoardOptions board;
  Start start;
};

// A moment of the session's history (board/history.h): after that many of
// its inputs (the ones still standing, in order), at that time, with that
// many instructions retired.
using Moment = sim::Moment;

// The session went back to an earlier moment of its own run (the page's
// control, a debugger's reverse execution that was then changed by an
// input): what was recorded after that moment no longer stands.
struct Back {
  Moment to;
};

// The board was restored from a snapshot file (monitor snapshot restore).
struct Restore {
  std::string file;
  std::string hash;
};

// The session's end: what the replay must come to.
struct End {
  uint64_t console_bytes = 0;
  std::string console_hash;  // SHA-256 of every byte the terminal decoded
  std::string pins_hash;     // SHA-256 of what every net carries at the end
  sim::BridgeState bridges[2];
  bool bridges_present = true;
};

struct Record {
  int line = 0;  // in the file, 1-based
  sim::Time at = 0;
  uint64_t instructions = 0;
  std::variant<sim::BoardInput, Back, Restore, End> what;
};

struct Recording {
  Header header;
  std::vector<Record> records;
  bool ended = false;  // the last record is the end record
  int lines = 0;       // complete lines read
};

std::string header_line(const Header& header);
std::string record_line(const Record& record);

// What the board shows at the end, as the end record keeps it.
End end_of(const sim::Board& board);
// The first way `got` differs from `want`, in words; empty when it does not.
std::string differs(const End& want, const End& got);

// Reads a recording's text (`file` names it in messages).  False with
// "FILE:LINE: what" for a line that is no record or breaks the order (a
// wrong format or version, a time before the one of the record before it,
// a line cut short, an end record that is not the last).  `cut_ok` takes
// a last line cut short as the end of the recording instead.
bool parse_recording(std::string_view text, const std::string& file, Recording* out, std::string* error,
                     bool cut_ok = false);
bool load_recording(const std::string& path, Recording* out, std::string* error, bool cut_ok = false);

// "r0".."r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "control"
// for the debugger's register numbers 0..20 (sim::BoardInput::reg).
const char* register_name(uint8_t reg);
std::optional<uint8_t> register_number(std::string_view name);

}  // namespace app::record
