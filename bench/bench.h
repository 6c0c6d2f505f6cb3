// bridgeterm-bench: figures that say how well the simulated board and the
// firmware image do their job, measured side by side in one run.
//
// Each measuring unit appends rows to a Report; main() prints them as a
// table and writes them as one flat JSON object (key -> number), with the
// target, the verdict and the method of each figure beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace bench {

struct Figure {
  std::string key;  // JSON key
  double value = 0;
  std::string unit;         // shown in the table only
  std::string target;       // "" when the figure has none
  std::optional<bool> met;  // nothing when there is no target
  std::string how;          // how it was measured
  bool in_table = true;     // false: JSON only (supporting detail)
};

class Report {
 public:
  Figure& add(std::string key, double value, std::string unit, std::string how) {
    rows_.push_back(Figure{std::move(key), value, std::move(unit), "", std::nullopt, std::move(how), true});
    return rows_.back();
  }
  // A figure with a lower bound (at_least) or an upper bound.
  Figure& add_target(std::string key, double value, std::string unit, double bound, bool at_least, std::string how);
  // Supporting numbers: written to the JSON file, left out of the table.
  void detail(std::string key, double value) {
    rows_.push_back(Figure{std::move(key), value, "", "", std::nullopt, "", false});
  }
  void note(std::string text) { notes_.push_back(std::move(text)); }

  const std::vector<Figure>& rows() const { return rows_; }
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::vector<Figure> rows_;
  std::vector<std::string> notes_;
};

struct Options {
  std::string repo;  // source tree (for ./bridgeterm test)
  std::string out;   // results.json
  std::string elf;   // firmware image
  bool skip_ctest = false;
  int repeats = 3;                // runs of each timed figure; the median is reported
  std::vector<std::string> only;  // sections to run; empty: all
  bool check = false;             // exit 1 when a target is missed
  double fuzz_seconds = 60;       // each fuzz campaign of the edge figures (wall time)
};

// --- measuring units --------------------------------------------------------
void measure_speed(const Options& o, Report& r);       // busy, raw ceiling, idle
void measure_footprint(const Options& o, Report& r);   // ELF sections, heap, stack peak
void measure_console(const Options& o, Report& r);     // line use, command latency
void measure_loop(const Options& o, Report& r);        // bridgeterm-sim's event loop around the board
void measure_suite(const Options& o, Report& r);       // ./bridgeterm test wall time
void measure_fuzz(const Options& o, Report& r);        // console fuzz cases per second on one core, edges reached
void measure_gdb(const Options& o, Report& r);         // busy with a debugger attached
void measure_compute(const Options& o, Report& r);     // CRC-32 guests: board, QEMU, bare Unicorn
void measure_view(const Options& o, Report& r);        // the board view's cost: a page attached or none
void measure_debug_info(const Options& o, Report& r);  // the image's DWARF: load, look-ups, unwinding
void measure_coverage(const Options& o, Report& r);    // busy and idle with the core's blocks counted
void measure_program(const Options& o, Report& r);     // bridgeterm-sim: help round trips, memory over a long run
void measure_timetravel(const Options& o, Report& r);  // recording's cost, going back, snapshots

// --- helpers shared by the units -------------------------------------------
using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double median(std::vector<double> v);

// A board with the firmware loaded, driven as a person at the terminal does.
class Shell {
 public:
  explicit Shell(const std::string& elf, sim::BoardOptions opts = {});
  sim::Board& board() { return board_; }

  // Runs from reset until the banner has gone out whole.
  void boot();
  // Sends the characters one by one, 15 ms apart (the firmware takes one per
  // 10 ms tick), running the board meanwhile.  A trailing "\r" is sent too.
  void type(std::string_view text);
  // Runs until the output ends with `tail` or `timeout` of simulated time has
  // passed; false on time-out.
  bool wait_output_tail(std::string_view tail, sim::Time timeout);
  // Types the line and its carriage return, then runs until the console has
  // been quiet for `quiet`.
  void command(std::string_view line, sim::Time quiet = sim::millis(20));

 private:
  sim::Board board_;
};

// The board busy: the firmware prints the help table 20 times; counted is
// only the time its core spends printing (from the command's start to the
// table's last prompt).  `prepare` is given the booted board first (to
// attach a debugger, set breakpoints, ...).
struct BusyRun {
  double cycles = 0, instructions = 0, wall = 0, sim_s = 0;
};
BusyRun busy_once(const Options& o, const std::function<void(sim::Board&)>& prepare = {});
// The board idling: simulated seconds per wall second over a stretch of
// about half a second of wall time.
double idle_ratio_once(Shell& sh);

// Duration of one 8N1 character at `baud`.
inline sim::Time char_time(uint32_t baud) { return sim::cycles_to_time(10, baud); }

// The last of the 25 help strings: the rule line and the prompt.
extern const std::string_view kHelpTail;
extern const std::string_view kBannerTail;

}  // namespace bench
