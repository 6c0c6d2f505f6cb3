// A fuzz campaign: cases 0 to N-1 of a seed, shared among J worker
// processes (worker k runs cases k, k+J, ...), each on its own board
// booted once.  Every case is a pure function of the seed and its index,
// so the same seed finds the same things whatever the number of jobs.
//
// Shards: --shard K/N takes the cases whose index is K-1 modulo N, so that
// N campaigns on N machines run the campaign's cases between them, each
// exactly once; merging their output directories (merge.h) gives what one
// campaign would have found: the same findings, first cases, counts and
// reproducers.
//
// What a case is held against: the shell's oracles (case_runner.h), or,
// with `against`, the answers of another image: each case runs on both and
// every difference in what they did (observe.h) is a finding, named after
// the first command whose answer differs.
//
// The first case of each finding (by signature) is minimised and written
// to the output directory as a reproducer: NAME.input holds the bytes for
// bridgeterm-sim --input-file, NAME.case the whole case (case_file.h),
// NAME.txt says what was found, the command lines that replay it and the
// console of the minimal case.  NAME is the finding's kind and a hash of
// its signature, so that the same finding keeps its name from one campaign
// to the next.  findings.json beside them indexes the campaign, its totals
// and its findings, for merging.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "case_runner.h"
#include "fuzz_case.h"

namespace fuzz {

struct CampaignOptions {
  std::string image;
  std::string against;  // another image whose answers the cases are held against; "" for the shell's oracles
  // Without `against`: the shell's oracles (case_runner.h), or, off, only
  // what holds for any image (a fault, an answer that stops without its
  // prompt), for an image that is not this shell.
  bool oracles = true;
  uint64_t cases = 10000;
  uint64_t seed = 1;
  unsigned jobs = 1;
  unsigned shard = 1, shards = 1;  // this campaign is shard `shard` of `shards`
  double max_seconds = 0;          // wall time; 0: no limit
  std::string out_dir = "fuzz-findings";
  std::string sim_program;   // bridgeterm-sim, named in the replay lines
  std::string fuzz_program;  // bridgeterm-fuzz, named where only it replays a case
  // Coverage-guided: cases are mutated from a corpus of those that reached
  // new edges of the image's code (guided.cpp) instead of drawn from the
  // grammar alone.  The corpus directory is read at the start and each new
  // entry written to it; "" is OUT/corpus.
  bool guided = false;
  std::string corpus_dir;
  bool count_edges = false;  // edges reached, over time (always when guided)
  // --coverage FILE: each worker merges the image's coverage of what its
  // board ran (its boot included) into FILE when it is done.
  std::string coverage;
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
  uint64_t index = 0;   // the first case that found it
  uint64_t count = 0;   // cases that found it
  std::string console;  // of the minimal case (on the image under test)
  std::string details;  // more for the report: a comparison's both sides
  std::string input_file, report_file, case_file;
  std::vector<std::string> replays;  // command lines, one per image
  std::string replay;                // the first of them
};

// Edges reached by a moment of the campaign.
struct EdgePoint {
  double seconds = 0;
  uint64_t cases = 0, edges = 0, corpus = 0;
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
  // With edges counted: the edge map's entries reached (the boot's
  // included), and how many when.
  std::vector<uint32_t> edges;
  std::vector<EdgePoint> timeline;
  uint64_t corpus = 0;  // entries the campaign added to the corpus
  std::string error;    // a worker could not start (the image)
  int stopped_by = 0;   // the signal that ended it early, or 0
};

// What runs a case and says what it found.
class Probe {
 public:
  virtual ~Probe() = default;
  virtual Outcome run(const Case& c) = 0;
  // With edges counted: those the boot reached before any case.
  virtual std::vector<uint32_t> boot_edges() const = 0;
};
// The probe of the campaign's options: the shell's oracles on the image,
// or the image held against `against`; the image's board counts into
// `counts`, when given.  Throws std::runtime_error when an image cannot be
// booted.
std::unique_ptr<Probe> make_probe(const CampaignOptions& o, sim::BlockCounts* counts = nullptr);

CampaignResult run_campaign(const CampaignOptions& o);

// NAME.input, NAME.case and NAME.txt for a finding; false with a message on
// failure.
bool write_reproducer(const CampaignOptions& o, FindingReport& r, std::string* error);
// findings.json of a campaign in o.out_dir, and with edges counted
// coverage.tsv (seconds, cases, edges, corpus entries added).
bool write_findings_index(const CampaignOptions& o, const CampaignResult& r, std::string* error);
bool write_coverage(const CampaignOptions& o, const CampaignResult& r, std::string* error);

// The command line that replays a case from its input file.
std::string replay_command(const std::string& sim_program, const std::string& input_file, const Case& c,
                           const std::string& image);

}  // namespace fuzz
