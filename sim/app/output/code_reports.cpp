/*
 * Gathers a run's block counts once and turns them into a coverage file, a profile, or both. A
 * successful open() with files to write creates counts_; while that is null, count(), stop() and
 * write() do nothing. The boards share counts_, so this object must outlive their counting.
 */
#include "output/code_reports.h"

namespace app {

bool CodeReports::open(const CodeReportFiles& files, const std::string& image, std::string* error) {
  files_ = files;
  if (!files.any()) return true;
  if (!files.coverage.empty() &&
      (!coverage_.load(image, error) || !sim::check_coverage_file(files.coverage, coverage_, error)))
    return false;
  if (!files.profile.empty() && !profile_.load(image, error)) return false;
  // A profile needs call stacks kept; coverage alone gets by with counts.
  counts_ = std::make_unique<sim::BlockCounts>(files.profile.empty() ? sim::BlockCounts::Keep::Counts
                                                                     : sim::BlockCounts::Keep::Stacks);
  return true;
}

void CodeReports::count(sim::Board& board) {
  if (counts_) board.set_block_counts(counts_.get());
}

void CodeReports::stop(sim::Board& board) {
  // A board that has since been given other counts keeps them.
  if (counts_ && board.block_counts() == counts_.get()) board.set_block_counts(nullptr);
}

bool CodeReports::write(const std::string& command, Output* profile, std::string* error) {
  if (!counts_) return true;
  if (!files_.coverage.empty() &&
      !sim::write_coverage(files_.coverage, coverage_, coverage_.tracefile(*counts_), error))
    return false;
  if (!files_.profile.empty() && profile) {
    // A format given explicitly wins over the one the file's name suggests.
    const sim::ProfileFormat format = files_.profile_format.value_or(sim::profile_format_of(files_.profile));
    if (!profile->write(profile_.text(format, *counts_, command)) || !profile->close()) {
      *error = profile->error();
      return false;
    }
  }
  return true;
}

}  // namespace app
