// A fuzz campaign: cases 0 to N-1 of a seed, shared among J worker
// processes (worker k runs cases k, k+J, ...), each on its own board
// booted once.  Every case is a pure function of the seed and its index,
// so the same seed finds the same things whatever the number of jobs.
//
// The first case of each finding (by signature) is minimised and written
// to the output directory as a reproducer: NAME.input holds the bytes for
// bridgeterm-sim --input-file, NAME.txt says what was found, the command
// line that replays it and the console of the minimal case.  NAME is the
// finding's kind and a hash of its signature, so that the same finding
// keeps its name from one campaign to the next.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "case_runner.h"
#include "fuzz_case.h"

namespace fuzz {

struct CampaignOptions {
  std::string image;
  uint64_t cases = 10000;
  uint64_t seed = 1;
  unsigned jobs = 1;
  double max_seconds = 0;  // wall time; 0: no limit
  std::string out_dir = "fuzz-findings";
  std::string sim_program;  // bridgeterm-sim, named in the replay lines
  unsigned minimise_budget = 3000;
  FILE* progress = nullptr;                  // a line every few seconds; nullptr: none
  std::function<void(sim::Board&)> prepare;  // changes the board before it boots (tests)
  // Set by a signal handler (to the signal's number): the campaign ends
  // after the cases under way, with the results of those that ran, and
  // passes the signal on to its workers.
  const volatile std::sig_atomic_t* stop = nullptr;
};

struct FindingReport {
  Finding finding;  // of the minimal case
  Case minimal;
  uint64_t index = 0;  // the first case that found it
  uint64_t count = 0;  // cases that found it
  std::string input_file, report_file;
  std::string replay;  // the bridgeterm-sim command line
};

struct CampaignResult {
  uint64_t cases = 0;
  uint64_t lost_input = 0;  // cases whose bursts lost characters at the board
  uint64_t truncated = 0;   // ... a line end among them: the rest never typed
  double simulated_seconds = 0;
  double busy_seconds = 0;  // wall time the workers spent on cases (all of them)
  double wall_seconds = 0;
  unsigned jobs = 1;
  std::vector<FindingReport> findings;  // one per signature, by first case
  std::string error;                    // a worker could not start (the image)
  int stopped_by = 0;                   // the signal that ended it early, or 0
};

CampaignResult run_campaign(const CampaignOptions& o);

// NAME.input and NAME.txt for a finding; false with a message on failure.
bool write_reproducer(const CampaignOptions& o, FindingReport& r, const std::string& console, std::string* error);

// The command line that replays a case from its input file.
std::string replay_command(const std::string& sim_program, const std::string& input_file, const Case& c,
                           const std::string& image);

}  // namespace fuzz
