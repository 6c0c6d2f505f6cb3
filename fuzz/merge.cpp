// Joining shards; see merge.h.
#include "merge.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "case_file.h"

namespace fuzz {

namespace fs = std::filesystem;

bool read_corpus(const std::string& dir, std::vector<std::pair<std::string, Case>>* entries, std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return true;  // none yet
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".case") files.push_back(e.path());
  if (ec) return *error = dir + ": cannot read it: " + ec.message(), false;
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    Case c;
    if (!read_case_file(f.string(), &c, error)) return false;
    entries->emplace_back(f.filename().string(), std::move(c));
  }
  return true;
}

bool merge_campaigns(const std::vector<std::string>& dirs, const std::string& out_dir, MergeResult* out,
                     std::string* error) {
  std::vector<CampaignIndex> parts;
  std::map<unsigned, std::string> shard_from;
  for (const std::string& dir : dirs) {
    CampaignIndex x;
    if (!read_index((fs::path(dir) / "findings.json").string(), &x, error)) return false;
    if (!parts.empty()) {
      const CampaignIndex& first = parts.front();
      const auto differs = [&](const std::string& what) {
        *error = dir + ": not a shard of the campaign in " + dirs.front() + ": another " + what;
        return false;
      };
      if (x.seed != first.seed) return differs("seed");
      if (x.cases != first.cases) return differs("number of cases");
      if (x.shards != first.shards) return differs("number of shards");
      if (x.against.empty() != first.against.empty() || x.oracles != first.oracles)
        return differs("check (the shell's oracles, none, or another image)");
      if (x.guided != first.guided) return differs("kind of cases (the grammar's or following coverage)");
    }
    for (unsigned k : x.shards_done) {
      const auto [it, fresh] = shard_from.emplace(k, dir);
      if (!fresh)
        return *error = "shard " + std::to_string(k) + "/" + std::to_string(x.shards) + " is in both " + it->second +
                        " and " + dir,
               false;
    }
    parts.push_back(std::move(x));
  }
  if (parts.empty()) return *error = "nothing to merge", false;

  CampaignIndex m = parts.front();
  m.shards_done.clear();
  m.result = CampaignResult{};
  std::map<std::string, FindingReport> by_signature;
  std::set<uint32_t> edges;
  for (const CampaignIndex& x : parts) {
    m.shards_done.insert(m.shards_done.end(), x.shards_done.begin(), x.shards_done.end());
    const CampaignResult& r = x.result;
    m.result.cases += r.cases;
    m.result.lost_input += r.lost_input;
    m.result.truncated += r.truncated;
    m.result.simulated_seconds += r.simulated_seconds;
    m.result.busy_seconds += r.busy_seconds;
    m.result.corpus += r.corpus;
    edges.insert(r.edges.begin(), r.edges.end());
    for (const FindingReport& f : r.findings) {
      const auto [it, fresh] = by_signature.emplace(f.finding.signature, f);
      if (fresh) continue;
      const uint64_t count = it->second.count + f.count;
      if (f.index < it->second.index) it->second = f;
      it->second.count = count;
    }
  }
  std::sort(m.shards_done.begin(), m.shards_done.end());
  m.result.edges.assign(edges.begin(), edges.end());

  // The corpora, each entry once (by its content's name).
  std::error_code ec;
  const fs::path corpus = fs::path(out_dir) / "corpus";
  std::set<std::string> names;
  for (const std::string& dir : dirs) {
    std::vector<std::pair<std::string, Case>> entries;
    if (!read_corpus((fs::path(dir) / "corpus").string(), &entries, error)) return false;
    for (const auto& [name, c] : entries) {
      const std::string file = case_hash(c) + ".case";
      if (!names.insert(file).second) continue;
      fs::create_directories(corpus, ec);
      if (!fs::exists(corpus / file, ec) && !write_text_file((corpus / file).string(), case_text(c) + "\n", error))
        return false;
    }
  }
  out->corpus_entries = names.size();

  const CampaignOptions o = options_of(m, out_dir);
  for (auto& [sig, f] : by_signature) {
    if (!write_reproducer(o, f, error)) return false;
    m.result.findings.push_back(f);
  }
  std::sort(m.result.findings.begin(), m.result.findings.end(),
            [](const FindingReport& a, const FindingReport& b) { return a.index < b.index; });
  fs::create_directories(out_dir, ec);
  if (!write_text_file((fs::path(out_dir) / "findings.json").string(), index_text(m), error)) return false;
  out->index = std::move(m);
  return true;
}

}  // namespace fuzz
