// findings.json, the index a campaign writes beside its reproducers: what
// the campaign was (image, seed, cases, shard, what the cases were held
// against), its totals and each finding with its minimal case, console and
// details, from which its reproducer is written again where campaigns are
// merged.  The same JSON form of a finding carries it from a worker to the
// parent.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "campaign.h"

namespace fuzz {

struct CampaignIndex {
  std::string against;  // "" for the shell's oracles (or none)
  bool oracles = true;
  bool guided = false;
  std::string image, sim, fuzz;
  uint64_t seed = 0, cases = 0;
  unsigned shards = 1;
  std::vector<unsigned> shards_done;  // the shards it holds (several, merged)
  CampaignResult result;
};

// The index of a campaign of these options, and the options (for writing
// reproducers into `out_dir`) of an index: the one place that maps them.
CampaignIndex index_of(const CampaignOptions& o, const CampaignResult& r);
CampaignOptions options_of(const CampaignIndex& x, const std::string& out_dir);

nlohmann::ordered_json finding_json(const FindingReport& r);
bool finding_from_json(const nlohmann::ordered_json& j, FindingReport* out, std::string* error);

std::string index_text(const CampaignIndex& x);
// False with "FILE: what is wrong".
bool read_index(const std::string& path, CampaignIndex* out, std::string* error);

// The stem of a finding's files: its kind and a hash of its signature.
std::string finding_name(const Finding& f);

}  // namespace fuzz
