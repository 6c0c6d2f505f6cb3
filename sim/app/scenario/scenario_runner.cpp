/*
 * Plays a scenario from the loop's callbacks: before_slice() steps the run and returns its next
 * time, after_slice() passes on a fault, and both end the loop once the run has finished. During a
 * slice, board callbacks feed console bytes and bridge changes to the same run and interrupt the
 * loop when it wants a step, so the stepping itself stays in before_slice().
 */
#include "scenario/scenario_runner.h"

#include "output/fault_watch.h"
#include "output/output_error.h"

namespace app {

// run_ is the last member declared, so out_ and vcd_ exist before the hooks that use them are
// handed over.
ScenarioRunner::ScenarioRunner(Loop& loop, const scenario::Scenario& scenario, std::FILE* out)
    : loop_(loop),
      out_(out, out == stdout ? "the report to stdout" : "the report", false),
      run_(loop.board(), scenario,
           scenario::RunHooks{[this](const std::string& line) {
                                if (!out_.write(line) || !out_.write("\n")) end_on_write_error(loop_, out_);
                              },
                              [this](const std::string& path, std::string* error) { return record(path, error); }}) {
  sim::Board& board = loop_.board();
  board.on_console_byte([this](uint8_t b, sim::Time at) {
    run_.on_output(b, at);
    if (run_.wants_step()) loop_.interrupt();
  });
  board.on_bridge_change([this](int, const sim::BridgeState&, sim::Time) {
    run_.on_bridge_change();
    if (run_.wants_step()) loop_.interrupt();
  });
}

bool ScenarioRunner::record(const std::string& path, std::string* error) {
  if (vcd_open_) {
    *error = "a waveform is already being written";
    return false;
  }
  if (!vcd_.open(path, error)) return false;
  vcd_.attach(loop_);
  vcd_open_ = true;
  return true;
}

int exit_status(const scenario::Outcome& outcome) {
  switch (outcome.status) {
    case scenario::Status::Passed: return kExitOk;
    case scenario::Status::Fault: return kExitFault;
    default: return kExitCheckFailed;
  }
}

void ScenarioRunner::end_if_finished() {
  if (run_.finished()) {
    // Flushing first lets a write error that was still buffered reach the loop before the
    // scenario's own status does.
    if (!out_.flush()) end_on_write_error(loop_, out_);
    loop_.end(exit_status(run_.outcome()));
  }
}

sim::Time ScenarioRunner::before_slice(sim::Time) {
  run_.step();
  end_if_finished();
  return run_.next_time();
}

void ScenarioRunner::after_slice(const Slice& slice) {
  // The fault comes first, so a run that it finishes is ended in this same call.
  if (slice.reason == sim::StopReason::Fault) run_.fault(fault_lines(loop_.board()));
  if (vcd_open_) vcd_.after_slice(slice);
  end_if_finished();
}

void ScenarioRunner::close() {
  if (vcd_open_) vcd_.close();
}

void ScenarioRunner::finish(Ending& ending) {
  out_.flush();
  finish_on_write_error(ending, out_, &said_);
  if (vcd_open_) vcd_.finish(ending);
}

}  // namespace app
