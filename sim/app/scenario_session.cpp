/*
 * Plays scenario files one after the other, each on its own board, and returns the highest exit
 * status met. run_scenarios() loads every file and makes a case for it, then play() fills in that
 * case from the runner's outcome. One trace writer is opened before the first scenario and
 * attached to each new board in turn. The same write_report() serves both the early exit for a bad
 * file and the normal end.
 */
#include "scenario_session.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>

#include "junit_writer.h"
#include "loop.h"
#include "scenario_file.h"
#include "scenario_runner.h"
#include "session.h"
#include "stop_signals.h"
#include "terminal.h"
#include "trace_writer.h"

namespace app {

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

sim::BoardOptions board_options(const scenario::BoardSettings& b) {
  sim::BoardOptions bo;
  bo.bridges = b.bridges;
  for (int i = 0; i < 2; ++i)
    if (b.rev[i]) bo.bridge_rev[i] = *b.rev[i];
  return bo;
}

JunitCase test_case(const scenario::Scenario& sc) {
  JunitCase c;
  c.name = sc.name;
  c.file = sc.file;
  const size_t slash = sc.file.find_last_of('/');
  c.classname = sc.file.substr(slash == std::string::npos ? 0 : slash + 1);
  // Cuts the last extension but never empties the name: "a/uart.json" becomes "uart", while
  // ".json" is left alone.
  if (const size_t dot = c.classname.find_last_of('.'); dot != std::string::npos && dot > 0) c.classname.resize(dot);
  return c;
}

// Plays one scenario on a fresh board.
int play(const Options& o, const scenario::Scenario& sc, const std::string& image, TraceWriter& trace,
         JunitCase* report) {
  std::string error;
  sim::Board board(board_options(sc.board));
  board.set_pin_history(false);
  if (!board.load_elf(image, &error)) {
    say(error.find(image) != std::string::npos ? error : "cannot load " + image + ": " + error);
    report->result = JunitCase::Result::Error;
    report->message = error;
    return kExitUsage;
  }
  // Bridges are numbered from 1 on the board, so index 1 here is bridge 2.
  for (int i = 0; i < 2; ++i)
    if (sc.board.diag[i]) board.bridge_inject_diag(i + 1, *sc.board.diag[i]);

  boost::asio::io_context io(1);
  Loop loop(io, board, Pace::flat_out());
  trace.attach(board, o.trace_mask);
  ScenarioRunner runner(loop, sc);
  // The scenario's own waveform has to be open before loop.run() to hold the start of the run.
  if (!sc.vcd.empty() && !runner.record(sc.vcd, &error)) {
    say(sc.file + ": " + error);
    report->result = JunitCase::Result::Error;
    report->message = error;
    return kExitUsage;
  }
  StopSignals signals(loop, true);
  loop.add(runner);
  loop.add(signals);
  loop.add(trace);
  const Ending ending = loop.run();

  const scenario::Outcome& out = runner.outcome();
  // The outcome's end time counts only once the scenario has finished; a run cut short is timed by
  // the board's clock.
  report->seconds = sim::to_seconds(out.status == scenario::Status::Running ? board.now() : out.end);
  report->type = out.failed_kind;
  report->message = out.message;
  report->details = out.details;
  switch (out.status) {
    case scenario::Status::Passed: report->result = JunitCase::Result::Passed; break;
    case scenario::Status::Failed: report->result = JunitCase::Result::Failed; break;
    case scenario::Status::Fault: report->result = JunitCase::Result::Error; break;
    // Reached when something other than the scenario ended the loop, so the case is an error and
    // not a failed check.
    case scenario::Status::Running:
      report->result = JunitCase::Result::Error;
      report->message = "not finished: the run was stopped";
      break;
  }
  return ending.status;
}

}  // namespace

int run_scenarios(const Options& o) {
  install_signal_handlers();
  // Every file first: a mistake in any of them and nothing runs.
  std::vector<scenario::Scenario> scenarios(o.scenarios.size());
  std::vector<JunitCase> cases;
  bool bad = false;
  for (size_t i = 0; i < o.scenarios.size(); ++i) {
    std::string error;
    if (!scenario::load_scenario(o.scenarios[i], &scenarios[i], &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      bad = true;
      // The path serves as both file and name, so that the report can still identify a scenario
      // that did not load.
      scenarios[i].file = o.scenarios[i];
      scenarios[i].name = o.scenarios[i];
      JunitCase c = test_case(scenarios[i]);
      c.result = JunitCase::Result::Error;
      c.type = "file";
      c.message = error;
      cases.push_back(c);
    } else {
      cases.push_back(test_case(scenarios[i]));
    }
  }
  std::string error;
  // Returns true when no report was asked for, so false means a write that failed and was already
  // reported on stderr.
  auto write_report = [&]() {
    if (!o.junit_file.empty() && !write_junit(o.junit_file, "bridgeterm scenarios", cases, &error)) {
      say(error);
      return false;
    }
    return true;
  };
  if (bad) {
    for (JunitCase& c : cases)
      if (c.result == JunitCase::Result::Passed) {
        c.result = JunitCase::Result::Skipped;
        c.message = "not run: a scenario file has a mistake";
      }
    // The result is not needed: the status is a usage error either way.
    write_report();
    return kExitUsage;
  }

  TraceWriter trace;
  if (!trace.open(o.trace_file, &error)) {
    say(error);
    return kExitUsage;
  }
  const std::string image = o.image.empty() ? default_image_path() : o.image;
  int worst = kExitOk;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    if (i > 0) std::fputc('\n', stdout);
    const int status = play(o, scenarios[i], image, trace, &cases[i]);
    // Pushes out this scenario's buffered report before the next one starts.
    std::fflush(stdout);
    worst = std::max(worst, status);  // 0 passed < 1 failed < 3 fault; 2 and signals stop here
    if (status == kExitUsage || status > 128) {  // no image, or a signal: the rest does not run
      for (size_t j = i + 1; j < cases.size(); ++j) {
        cases[j].result = JunitCase::Result::Skipped;
        cases[j].message = "not run";
      }
      break;
    }
  }
  // write_report() stands on the left of the && so that it runs whatever the status is; the other
  // way round, a failed scenario would leave no report. Its failure shows in the status only if
  // all scenarios passed.
  if (!write_report() && worst == kExitOk) worst = kExitUsage;
  return worst;
}

}  // namespace app
