// The scenario runner as an attachment: plays one scenario (scenario_run.h)
// on the loop's board, its report lines on stdout, and ends the run when
// the scenario has passed (status 0), a step failed (1), the firmware
// stopped in a fault (3) or the report could not be written (4).  A console
// byte or bridge change that lets a step pass or fail ends the slice at
// that event.  The scenario's waveform (its top-level `vcd`, or a `vcd`
// step from that step on) is written by a VCD attachment the runner keeps.
#pragma once

#include <cstdio>
#include <string>

#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/output_files.h"
#include "output/vcd_attachment.h"
#include "scenario/scenario_run.h"

namespace app {

class ScenarioRunner : public Attachment {
 public:
  ScenarioRunner(Loop& loop, const scenario::Scenario& scenario, std::FILE* out = stdout);

  sim::Time before_slice(sim::Time now) override;
  void after_slice(const Slice& slice) override;
  void close() override;
  void finish(Ending& ending) override;

  const scenario::Outcome& outcome() const { return run_.outcome(); }

  // A waveform of the board from now on into `path` (a `vcd` step, or the
  // scenario's own before it starts); one per run.
  bool record(const std::string& path, std::string* error);

 private:
  void end_if_finished();

  Loop& loop_;
  Output out_;
  bool said_ = false;
  VcdAttachment vcd_;
  bool vcd_open_ = false;
  scenario::ScenarioRun run_;
};

// The exit status of a finished scenario.
int exit_status(const scenario::Outcome& outcome);

}  // namespace app
