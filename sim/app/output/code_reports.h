// What the firmware's code did in a run, as files: --coverage FILE, an lcov
// tracefile of its lines, functions and branches merged into FILE
// (board/coverage.h), and --profile FILE, where its cycles went by call
// stack (board/profile.h), collapsed stacks for FILE.folded or callgrind,
// unless --profile-format says which.  One set of block counts serves both
// (with call stacks for a profile); the boards of a run (each scenario's)
// count into it in turn, and the files are written once at the end.
//
//   CodeReports reports;
//   if (!reports.open(files, image, &error)) ... a usage error, nothing ran
//   reports.count(board);   // before the run
//   ... run ...
//   reports.stop(board);
//   if (!reports.write(command, profile_output, &error)) ... kExitOutput
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arch/block_counts.h"
#include "board/board.h"
#include "board/coverage.h"
#include "board/profile.h"
#include "output/output_files.h"

namespace app {

struct CodeReportFiles {
  std::string coverage;                              // --coverage FILE
  std::string profile;                               // --profile FILE
  std::optional<sim::ProfileFormat> profile_format;  // --profile-format; else by the file's name
  bool any() const { return !coverage.empty() || !profile.empty(); }
};

class CodeReports {
 public:
  // Reads the image's debug information (a coverage needs it, a profile
  // names its frames by the symbols without it) and checks that the
  // coverage file, where there is one, holds this image's coverage: false
  // with the message.
  bool open(const CodeReportFiles& files, const std::string& image, std::string* error);
  bool active() const { return counts_ != nullptr; }

  // The board's blocks are counted from now on / no more.
  void count(sim::Board& board);
  void stop(sim::Board& board);

  // Merges the coverage into its file and writes the profile to `profile`
  // (opened with the run's other outputs); false with the message of the
  // first that failed.  `command` names the run in the profile.
  bool write(const std::string& command, Output* profile, std::string* error);

 private:
  CodeReportFiles files_;
  std::unique_ptr<sim::BlockCounts> counts_;
  sim::ImageCoverage coverage_;
  sim::ImageProfile profile_;
};

}  // namespace app
