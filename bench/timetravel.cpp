// Time travel: what recording a session costs the board's speed, how long
// a debugger's step back and continue back take on a run's history, and a
// snapshot's size and the time to take one.
//   record_busy_cost, record_idle_cost   busy_cycles_per_s and idle_ratio
//                                        with the session recorded (its
//                                        history and the recorder writing
//                                        each input to a file), over the
//                                        same figures without, run by run
//   reverse_stepi_ms     one step back at the end of 10 s of simulated
//                        history (a command typed every second), median
//   reverse_continue_s   a continue back over 60 s of busy history (the
//                        help table printed again and again) to the one
//                        breakpoint hit, near the start
//   snapshot_bytes, snapshot_ms   a snapshot file's size, and the time to
//                                 take one (in memory) and to write it
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/byte_form.h"
#include "bench.h"
#include "board/history.h"
#include "loop/loop.h"
#include "output/output_files.h"
#include "record/recorder.h"
#include "record/recording.h"

namespace bench {
namespace {

// A session recorded as bridgeterm-sim --record records it: the board's
// history and the recorder writing every input, flushed, to a scratch file.
struct Recording {
  explicit Recording(sim::Board& b)
      : loop(io, b, app::LoopSpeed::flat_out()), history(b), recorder(loop, history, header_of(b)) {
    recorder.use(app::Output(std::tmpfile(), "the recording", true));
  }
  static app::record::Header header_of(const sim::Board& b) {
    app::record::Header h;
    h.program = "bridgeterm-bench";
    h.image_path = b.image_path();
    h.image_hash = b.image_hash();
    h.board = b.options();
    return h;
  }
  boost::asio::io_context io{1};
  app::Loop loop;
  sim::History history;
  app::Recorder recorder;
};

// The board run on in slices of 1 ms, its history taking snapshots
// between them as the session's does, with the line `keys` typed every
// `every`, a key each 15 ms (the firmware takes one per 10 ms tick).  The
// number of prompts the firmware printed meanwhile.
size_t run_with_history(sim::Board& b, sim::History& h, sim::Time span, sim::Time every, std::string_view keys) {
  const sim::Time end = b.now() + span;
  const size_t before = b.console_output().size();
  sim::Time line_at = b.now(), key_at = b.now();
  size_t next = keys.size();
  while (b.now() < end) {
    if (b.now() >= line_at) {
      next = 0;
      line_at += every;
    }
    if (next < keys.size() && b.now() >= key_at) {
      b.console_send(keys.substr(next++, 1));
      key_at = b.now() + sim::millis(15);
    }
    b.run_for(sim::millis(1));
    h.snapshot_if_due();
  }
  const std::string_view out = std::string_view(b.console_output()).substr(before);
  return static_cast<size_t>(std::count(out.begin(), out.end(), '>'));
}

}  // namespace

void measure_timetravel(const Options& o, Report& r) {
  char how[300];
  // --- recording's cost -------------------------------------------------------------------
  std::vector<double> busy_ratio, idle_ratio;
  for (int k = 0; k < o.repeats; ++k) {
    const BusyRun plain = busy_once(o);
    std::unique_ptr<Recording> rec;
    const BusyRun recorded = busy_once(o, [&](sim::Board& b) { rec = std::make_unique<Recording>(b); });
    rec.reset();
    if (plain.wall > 0 && recorded.wall > 0)
      busy_ratio.push_back((recorded.cycles / recorded.wall) / (plain.cycles / plain.wall));

    double idle[2] = {0, 0};
    for (int with = 0; with < 2; ++with) {
      Shell sh(o.elf);
      sh.boot();
      if (with) rec = std::make_unique<Recording>(sh.board());
      sh.board().run_for(sim::millis(50));
      const auto w0 = Clock::now();
      sh.board().run_for(sim::seconds(20));
      idle[with] = 20.0 / seconds_since(w0);
      rec.reset();
    }
    idle_ratio.push_back(idle[1] / idle[0]);
  }
  snprintf(how, sizeof how,
           "busy_cycles_per_s with the session recorded / without (history and recorder on the board, each input "
           "written and flushed), run by run, median of %d",
           o.repeats);
  r.add_target("record_busy_cost", median(busy_ratio), "x", 0.9, true, how);
  snprintf(how, sizeof how, "20 s idle after the banner, simulated s / wall s recorded / not, median of %d", o.repeats);
  r.add_target("record_idle_cost", median(idle_ratio), "x", 0.9, true, how);

  // --- a step back at the end of 10 s of history --------------------------------------------
  {
    Shell sh(o.elf);
    sim::Board& b = sh.board();
    sh.boot();
    b.set_pin_history(false);  // as a session runs it
    sim::History h(b);
    const size_t prompts = run_with_history(b, h, sim::seconds(10), sim::seconds(1), "dia\r");
    std::vector<double> ms;
    bool ok = true;
    for (int i = 0; i < 21 && ok; ++i) {
      const auto w0 = Clock::now();
      std::string error;
      ok = h.step_back(&error);
      ms.push_back(1e3 * seconds_since(w0));
      if (!ok) fprintf(stderr, "bridgeterm-bench: step back failed: %s\n", error.c_str());
    }
    snprintf(how, sizeof how,
             "History::step_back() x21 from the end of 10 s simulated (dia typed each second: %zu prompts; "
             "snapshots as a session takes them: %zu, %.1f MB), median",
             prompts, h.snapshots(), static_cast<double>(h.snapshot_bytes()) / 1e6);
    r.add_target("reverse_stepi_ms", ok ? median(ms) : 0, "ms", 50, false, how);
  }

  // --- a continue back over 60 s of busy history ---------------------------------------------
  {
    Shell sh(o.elf);
    sim::Board& b = sh.board();
    sh.boot();
    b.set_pin_history(false);
    sim::History h(b);
    sh.command("dia");  // show_diagnosis runs here, and never again
    const auto w_build = Clock::now();
    const size_t tables = run_with_history(b, h, sim::seconds(60), sim::millis(400), "help\r");
    r.detail("reverse_continue_history_wall_s", seconds_since(w_build));
    const uint32_t at = b.symbol("show_diagnosis").value_or(0);
    b.add_breakpoint(at);
    sim::DebugStop stop;
    std::string error;
    const auto w0 = Clock::now();
    const bool hit = h.continue_back(&stop, &error);
    const double wall = seconds_since(w0);
    b.clear_debug_points();
    if (!hit || stop.pc != at)
      fprintf(stderr, "bridgeterm-bench: continue back did not stop at show_diagnosis: %s\n", error.c_str());
    snprintf(how, sizeof how,
             "History::continue_back() from the end of 60 s simulated of help typed every 0.4 s (%zu prompts) to "
             "a breakpoint hit once before it (%zu snapshots, %.1f MB), wall s",
             tables, h.snapshots(), static_cast<double>(h.snapshot_bytes()) / 1e6);
    r.add_target("reverse_continue_s", hit && stop.pc == at ? wall : 0, "s", 2, false, how);
  }

  // --- a snapshot's size and time -------------------------------------------------------------
  {
    Shell sh(o.elf);
    sim::Board& b = sh.board();
    b.set_pin_history(false);
    sh.boot();
    sh.command("help");
    std::vector<double> take_ms, write_ms;
    size_t bytes = 0, memory = 0;
    for (int i = 0; i < 51; ++i) {
      b.run_for(sim::millis(1));
      const auto w0 = Clock::now();
      const sim::Board::Snapshot s = b.snapshot();
      take_ms.push_back(1e3 * seconds_since(w0));
      const auto w1 = Clock::now();
      sim::ByteWriter w;
      b.write_snapshot(s, w);
      write_ms.push_back(1e3 * seconds_since(w1));
      bytes = w.bytes().size();
      memory = s.bytes();
    }
    r.add("snapshot_bytes", static_cast<double>(bytes), "B",
          "a snapshot's byte form (a snapshot file's body) after boot and help");
    r.add("snapshot_ms", median(take_ms), "ms", "Board::snapshot() after boot and help, median of 51");
    r.detail("snapshot_memory_bytes", static_cast<double>(memory));
    r.detail("snapshot_write_ms", median(write_ms));
  }
}

}  // namespace bench
