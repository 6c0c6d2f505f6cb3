// Joining the output directories of a campaign's shards (or of campaigns
// run one after the other on the same seed's shards): their findings.json
// are read, each finding kept from the shard whose case found it first
// (so that the merged findings, first cases and counts are those of the
// whole campaign run in one place), the totals and edges added up, the
// corpora joined, and the reproducers written again into the merged
// directory with its paths.  The shards must be of one campaign: the same
// seed, number of cases and of shards, the same check and the same kind of
// cases; a shard may come only once.
#pragma once

#include <string>
#include <vector>

#include "findings_file.h"

namespace fuzz {

struct MergeResult {
  CampaignIndex index;
  uint64_t corpus_entries = 0;  // in the merged corpus
};

// False with a message naming the directory or file at fault.
bool merge_campaigns(const std::vector<std::string>& dirs, const std::string& out_dir, MergeResult* out,
                     std::string* error);

// The entries of a corpus directory, sorted by file name; false with a
// message naming the file that is not a case.
bool read_corpus(const std::string& dir, std::vector<std::pair<std::string, Case>>* entries, std::string* error);

}  // namespace fuzz
