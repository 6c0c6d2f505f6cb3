// The part of a campaign that one worker runs, and what it tells the
// campaign: the campaign's units among themselves (campaign.cpp runs the
// workers, in processes or in its own; guided.cpp is the coverage-guided
// loop).
//
// Workers are numbered across all shards: with N shards of J jobs each,
// worker w = (K-1) + N k is job k of shard K, and W = N J workers share the
// cases, worker w taking cases w, w + W, w + 2W, ...: shard K gets exactly
// the cases that are K-1 modulo N, whatever each shard's J.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "campaign.h"

namespace fuzz {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void progress(uint64_t cases) = 0;
  virtual void found(const FindingReport& r) = 0;
  virtual void hit(const std::string& signature) = 0;
  // Edges this worker reached for the first time, and how many cases it
  // has run; entries it added to the corpus.
  virtual void edges(const std::vector<uint32_t>& fresh, uint64_t cases) = 0;
  virtual void corpus(uint64_t added) = 0;
  virtual void done(const CampaignResult& totals) = 0;
};

struct WorkerPlace {
  unsigned worker = 0, workers = 1;
  // Case `n` of this worker's share.
  uint64_t index(uint64_t n) const { return worker + static_cast<uint64_t>(workers) * n; }
  // How many cases of the campaign's `cases` are this worker's.
  uint64_t share(uint64_t cases) const { return cases > worker ? (cases - worker + workers - 1) / workers : 0; }
};
WorkerPlace worker_place(const CampaignOptions& o, unsigned job);

// A worker's bookkeeping around its probe: totals, time, progress, and
// each finding, whose first case is minimised on the probe and sent.
class WorkerRun {
 public:
  WorkerRun(const CampaignOptions& o, Probe& probe, Sink& sink);
  // Runs case `c`, number `index` of the campaign.
  Outcome run(const Case& c, uint64_t index);
  // The campaign's --time is over, or a signal asked it to end.
  bool should_stop() const;
  double seconds() const;
  void finish();  // the last progress and the totals

 private:
  const CampaignOptions& o_;
  Probe& probe_;
  Sink& sink_;
  std::chrono::steady_clock::time_point t0_;
  CampaignResult totals_;
  std::map<std::string, bool> seen_;
  uint64_t since_progress_ = 0;
};

// The cases of the seed's grammar, the worker's share of them.
void grammar_work(const CampaignOptions& o, Probe& probe, const WorkerPlace& place, Sink& sink);
// The coverage-guided loop (guided.cpp), from the corpus entries the
// campaign resumes from.
void guided_work(const CampaignOptions& o, Probe& probe, const WorkerPlace& place, const std::vector<Case>& resumed,
                 Sink& sink);
// Where the campaign's corpus lives.
std::string corpus_dir(const CampaignOptions& o);

}  // namespace fuzz
