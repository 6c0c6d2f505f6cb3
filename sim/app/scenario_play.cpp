/*
 * Turns a list of scenario files into one exit status and, if asked for, a JUnit report.
 * play_scenarios() works in stages, each of which can end the program early: read the files, check
 * the paths for clashes, check the image, open the outputs, play, write the reports. The trace and
 * the code reports are opened once and shared by all the runs, while board, loop and runner are
 * built anew for each. `cases` runs parallel to the scenarios, so index i means the same file in
 * both from reading to report.
 */
#include "scenario_play.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <variant>

#include "board/board.h"
#include "loop/loop.h"
#include "loop/stop_signals.h"
#include "loop/terminal.h"
#include "output/code_reports.h"
#include "output/output_files.h"
#include "output/stats.h"
#include "output/trace_writer.h"
#include "scenario/junit_writer.h"
#include "scenario/scenario_file.h"
#include "scenario/scenario_runner.h"
#include "session.h"

namespace app {

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

sim::BoardOptions board_options(const scenario::BoardSettings& b) {
  sim::BoardOptions bo;
  bo.bridges = b.bridges;
  // A revision the scenario does not set keeps the default of BoardOptions.
  for (int i = 0; i < 2; ++i)
    if (b.rev[i]) bo.bridge_rev[i] = *b.rev[i];
  return bo;
}

JunitCase test_case(const scenario::Scenario& sc) {
  JunitCase c;
  c.name = sc.name;
  c.file = sc.file;
  const size_t slash = sc.file.find_last_of('/');
  // The file name without directory and last extension: "tests/boot.basic.json" gives
  // "boot.basic.json", then "boot.basic". A name whose only dot is its first character stays
  // whole.
  c.classname = sc.file.substr(slash == std::string::npos ? 0 : slash + 1);
  if (const size_t dot = c.classname.find_last_of('.'); dot != std::string::npos && dot > 0) c.classname.resize(dot);
  return c;
}

// Plays one scenario on a fresh board.
int play(const Options& o, const scenario::Scenario& sc, const std::string& image, TraceWriter& trace,
         CodeReports& reports, JunitCase* report) {
  std::string error;
  sim::Board board(board_options(sc.board));
  board.set_pin_history(false);
  if (!board.load_elf(image, &error)) {
    // The path is put in front only when the loader's message does not already hold it; the report
    // gets the bare message.
    say(error.find(image) != std::string::npos ? error : "cannot load " + image + ": " + error);
    report->result = JunitCase::Result::Error;
    report->message = error;
    return kExitUsage;
  }
  // The scenario's array counts from 0 and the board's bridges from 1, so diag[0] goes to bridge
  // 1.
  for (int i = 0; i < 2; ++i)
    if (sc.board.diag[i]) board.bridge_inject_diag(i + 1, *sc.board.diag[i]);

  boost::asio::io_context io(1);
  Loop loop(io, board, LoopSpeed::flat_out());
  trace.attach(loop, o.trace_mask);
  ScenarioRunner runner(loop, sc);
  // Started before the loop runs, so the waveform covers the run from its beginning. It also takes
  // the runner's one recording, and a later `vcd` step is refused.
  if (!sc.vcd.empty() && !runner.record(sc.vcd, &error)) {
    say(sc.file + ": " + error);
    report->result = JunitCase::Result::Error;
    report->message = error;
    return kExitUsage;
  }
  StopSignals signals(loop, true);
  StatsReport stats(loop);
  loop.add(runner);
  loop.add(signals);
  loop.add(trace);
  if (o.stats) loop.add(stats);
  // count() and stop() bracket the run because `reports` outlives this board and is given another
  // one for the next scenario.
  reports.count(board);
  const Ending ending = loop.run();
  reports.stop(board);

  const scenario::Outcome& out = runner.outcome();
  // A scenario still running has no end of its own, so the board's present time stands in for it.
  report->seconds = sim::to_seconds(out.status == scenario::Status::Running ? board.now() : out.end);
  report->type = out.failed_kind;
  report->message = out.message;
  report->details = out.details;
  switch (out.status) {
    case scenario::Status::Passed: report->result = JunitCase::Result::Passed; break;
    case scenario::Status::Failed: report->result = JunitCase::Result::Failed; break;
    case scenario::Status::Fault: report->result = JunitCase::Result::Error; break;
    // The loop ended before the scenario did, for example on a signal; this message replaces the
    // one copied from the outcome above.
    case scenario::Status::Running:
      report->result = JunitCase::Result::Error;
      report->message = "not finished: the run was stopped";
      break;
  }
  // The loop's status, not one worked out from the outcome: play_all() has to see an ending by a
  // signal or a failed output.
  return ending.status;
}

// Every file read; a case of the report for each, the files with a mistake
// already in error.  False when any has one.
bool read_scenarios(const std::vector<std::string>& paths, std::vector<scenario::Scenario>* scenarios,
                    std::vector<JunitCase>* cases) {
  bool good = true;
  // Sized up front so that a file that fails to load still holds its place and the later ones keep
  // their index.
  scenarios->resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    scenario::Scenario& sc = (*scenarios)[i];
    std::string error;
    if (scenario::load_scenario(paths[i], &sc, &error)) {
      cases->push_back(test_case(sc));
      continue;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    good = false;
    sc.file = sc.name = paths[i];
    JunitCase c = test_case(sc);
    c.result = JunitCase::Result::Error;
    c.type = "file";
    c.message = error;
    cases->push_back(c);
  }
  return good;
}

// The files the scenarios write besides the trace and the report.
std::vector<NamedFile> waveforms(const std::vector<scenario::Scenario>& scenarios) {
  std::vector<NamedFile> files;
  for (const scenario::Scenario& sc : scenarios) {
    if (!sc.vcd.empty()) files.push_back({sc.file + ": vcd", sc.vcd});
    for (const scenario::Step& step : sc.steps)
      if (const auto* v = std::get_if<scenario::step::Vcd>(&step.action)) files.push_back({sc.file + ": vcd", v->file});
  }
  return files;
}

// The report of scenarios that cannot run: every one not failed yet is
// skipped for `reason`.
void report_only(const Options& o, std::vector<JunitCase>& cases, const std::string& reason) {
  // Cases already in error keep their own message.
  for (JunitCase& c : cases)
    if (c.result == JunitCase::Result::Passed) {
      c.result = JunitCase::Result::Skipped;
      c.message = reason;
    }
  if (o.junit_file.empty()) return;
  std::vector<Output> junit;
  std::string error;
  // If `junit` is still empty the file did not open and `error` has the reason; otherwise the
  // writing failed and the output itself has it.
  if (!open_outputs({{"--junit", o.junit_file}}, &junit, &error) ||
      !write_junit(junit.front(), "bridgeterm scenarios", cases))
    say(junit.empty() ? error : junit.front().error());
}

// Plays each scenario on a fresh board, one after the other; the worst
// status (0 passed < 1 failed < 3 fault < 4 an output failed).  A usage
// error, an output that failed or a signal leaves the rest not run.
int play_all(const Options& o, const std::vector<scenario::Scenario>& scenarios, const std::string& image,
             TraceWriter& trace, CodeReports& reports, std::vector<JunitCase>& cases) {
  int worst = kExitOk;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    if (i > 0) std::fputc('\n', stdout);
    const int status = play(o, scenarios[i], image, trace, reports, &cases[i]);
    // A failed step or a fault does not stop the loop: statuses 0, 3 and 1 in turn play all three
    // scenarios and give 3.
    worst = std::max(worst, status);
    if (status == kExitUsage || status == kExitOutput || status > 128) {
      for (size_t j = i + 1; j < cases.size(); ++j) {
        cases[j].result = JunitCase::Result::Skipped;
        cases[j].message = "not run";
      }
      break;
    }
  }
  return worst;
}

}  // namespace

int play_scenarios(const Options& o) {
  install_signal_handlers();
  // Every file first: a mistake in any of them and nothing runs.
  std::vector<scenario::Scenario> scenarios;
  std::vector<JunitCase> cases;
  // A mistake is not acted on until the clash check is done, because report_only() writes the
  // --junit file and that path could be one of the inputs.
  const bool good = read_scenarios(o.scenarios, &scenarios, &cases);
  const std::string image = o.image.empty() ? default_image_path() : o.image;

  // Every output against the inputs and each other, before anything is
  // opened: writing one of them would destroy it.
  std::vector<NamedFile> inputs{{"the image", image}};
  for (const std::string& f : o.scenarios) inputs.push_back({"--scenario", f});
  std::vector<NamedFile> outputs;
  if (!o.trace_file.empty()) outputs.push_back({"--trace-file", o.trace_file});
  if (!o.junit_file.empty()) outputs.push_back({"--junit", o.junit_file});
  if (!o.profile_file.empty()) outputs.push_back({"--profile", o.profile_file});
  // `all` is for the clash check alone. open_outputs() below gets just `outputs`; a waveform is
  // opened by its scenario's runner when that is played.
  std::vector<NamedFile> all = outputs;
  if (!o.coverage_file.empty()) all.push_back({"--coverage", o.coverage_file});  // read, and written again
  for (NamedFile& w : waveforms(scenarios)) all.push_back(std::move(w));
  if (const std::string clash = clashing_outputs(inputs, all); !clash.empty()) {
    say(clash);
    return kExitUsage;
  }
  if (!good) {
    report_only(o, cases, "not run: a scenario file has a mistake");
    return kExitUsage;
  }
  // The image, as the board would load it, before any output is opened.
  std::string error;
  if (!sim::Board::check_elf(image, &error)) {
    say(error.find(image) != std::string::npos ? error : "cannot load " + image + ": " + error);
    // The image concerns every scenario, but the error is put on the first case and report_only()
    // marks the others skipped. This needs at least one scenario in the options.
    cases.front().result = JunitCase::Result::Error;
    cases.front().message = error;
    report_only(o, cases, "not run");
    return kExitUsage;
  }
  CodeReports reports;
  if (!reports.open(code_report_files(o), image, &error)) {
    say(error);
    report_only(o, cases, "not run");
    return kExitUsage;
  }

  std::vector<Output> files;
  if (!open_outputs(outputs, &files, &error)) {
    say(error);
    return kExitUsage;
  }
  TraceWriter trace;
  Output* junit = nullptr;
  Output* profile = nullptr;
  // files[i] belongs to outputs[i]. The trace is moved out, but `junit` and `profile` point into
  // `files`, which must therefore not grow or go away before the reports are written.
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].role == "--trace-file") trace.use(std::move(files[i]));
    if (outputs[i].role == "--junit") junit = &files[i];
    if (outputs[i].role == "--profile") profile = &files[i];
  }
  int worst = play_all(o, scenarios, image, trace, reports, cases);
  std::string command = "bridgeterm-sim";
  for (const std::string& f : o.scenarios) command += " --scenario " + f;
  if (!reports.write(command + " " + image, profile, &error)) {
    say(error);
    // A failed report changes the status only when everything passed; a fault's 3 stays 3.
    if (worst == kExitOk) worst = kExitOutput;
  }
  if (junit && !write_junit(*junit, "bridgeterm scenarios", cases)) {
    say(junit->error());
    if (worst == kExitOk) worst = kExitOutput;
  }
  return worst;
}

}  // namespace app
