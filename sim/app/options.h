// Command line of bridgeterm-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sim_time.h"
#include "cli/escapes.h"
#include "output/code_reports.h"

namespace app {

enum class ConsoleKind : uint8_t { Stdio, Pty, Tcp };

struct Options {
  std::string image;  // empty: the image next to the program in the build tree

  ConsoleKind console = ConsoleKind::Stdio;
  std::string pty_link;        // --console pty:LINK: a symbolic link to the pseudo-terminal
  int tcp_port = 0;            // --console tcp:PORT (0: any free port, printed)
  bool console_given = false;  // --console was on the command line

  std::optional<int> web_port;  // --web PORT: the board view in a browser (0: any free port)

  // Scripted input, in command-line order (--input and --input-file).
  std::string script;
  bool have_script = false;
  std::vector<std::string> input_files;  // the files of --input-file, read into `script`

  // Times on the board's clock, in picoseconds.
  sim::Time char_delay = sim::millis(15);
  bool wait_prompt = true;
  sim::Time linger = sim::millis(100);
  sim::Time prompt_timeout = sim::millis(10'000);  // 0: wait for ever
  std::optional<sim::Time> run_for;
  std::optional<bool> realtime;  // unset: real time for an interactive console only

  uint32_t trace_mask = 0;  // bit per sim::TraceCat
  std::string trace_file;   // empty: stderr
  std::string vcd_file;

  bool bridges = true;
  std::optional<uint8_t> bridge_diag[2];
  std::optional<uint8_t> bridge_rev[2];

  std::optional<int> gdb_port;  // --gdb PORT: the GDB server on 127.0.0.1 (0: any free port, printed)
  bool gdb_wait = false;        // --gdb-wait: the core waits at the reset vector for a debugger
  // --gdb-hw-points BP,WP: the comparators the GDB server offers (a Cortex-M0 has 4 and 2).
  unsigned gdb_breakpoints = 4;
  unsigned gdb_watchpoints = 2;
  bool gdb_points_given = false;

  std::vector<std::string> expect;
  std::vector<std::string> fail_text;
  bool expect_wait = false;   // run on to the end of the script's linger even when every --expect came
  bool wait_receiver = true;  // typed input waits for the firmware's console receiver to be set up
  bool stats = false;
  std::string coverage_file;   // --coverage FILE: an lcov tracefile merged into
  std::string profile_file;    // --profile FILE
  std::string profile_format;  // --profile-format: folded or callgrind; empty: by the file's name

  std::vector<std::string> scenarios;  // --scenario FILE, in order, each on a fresh board
  std::string junit_file;

  // Time travel.
  std::string record_file;                    // --record FILE: the session written down as it goes
  std::string replay_file;                    // --replay FILE: a recorded session made again
  std::string snapshot_file;                  // --snapshot FILE: the board starts from a snapshot file
  bool force = false;                         // --force: replay another image or board, naming the first divergence
  std::string to_scenario;                    // --to-scenario FILE: the replay written as a scenario file instead
  size_t history_budget = size_t{256} << 20;  // --history-budget MB: the snapshots for going back
};

// The most a file of --input-file may hold: hours of typing.
inline constexpr size_t kMostInput = size_t{16} << 20;

enum class ParseResult : uint8_t { Run, Help, Version, Error };

// Parses argv.  On Error, *error holds a one-line message (without the
// program name).
ParseResult parse_options(int argc, char** argv, Options& options, std::string* error);

// The files of --coverage, --profile and --profile-format.
CodeReportFiles code_report_files(const Options& options);

// The text of --help.
std::string usage_text();
std::string version_text();

}  // namespace app
