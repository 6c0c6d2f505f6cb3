// The coverage-guided loop of a campaign's worker (campaign.h, worker.h).
//
// The worker keeps a corpus of cases, each kept because it reached an edge
// of the image's code that no case before it had (the boot's edges count
// as reached).  It starts from the entries of the corpus directory, each
// run once.  Then, for each case of its share of the campaign, it runs
// either the next case of the seed's grammar (one in kGrammarShare, and
// every case while the corpus is empty: the cases the grammar fuzzer runs
// first, in its order) or an entry of the corpus mutated (mutate.h), the
// entry one of the eight newest half the time and any other time.  A case
// that reaches a new edge is trimmed to the smallest case that still
// reaches its new edges (minimise.h: so that the next mutation lands where
// it counts, in a short case), joins the corpus and is written to the
// corpus directory as HASH.case.  With one job and no time limit a
// campaign is a function of its seed and its number of cases, as the
// grammar's is.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "arch/edge_map.h"
#include "case_file.h"
#include "minimise.h"
#include "mutate.h"
#include "worker.h"

namespace fuzz {

namespace {

constexpr uint32_t kGrammarShare = 4;
constexpr unsigned kTrimBudget = 200;  // cases run to trim an entry

class Corpus {
 public:
  explicit Corpus(std::string dir) : dir_(std::move(dir)) {}

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void add(const Case& c) { entries_.push_back(c); }
  // Adds a case and writes it to the directory; false with a message.
  bool keep(const Case& c, std::string* error) {
    add(c);
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const std::string path = (std::filesystem::path(dir_) / (case_hash(c) + ".case")).string();
    return std::filesystem::exists(path, ec) || write_text_file(path, case_text(c) + "\n", error);
  }
  const Case& pick(Rng& r) const {
    const size_t n = entries_.size();
    if (n > 8 && r.chance(50)) return entries_[n - 1 - r.below(8)];
    return entries_[r.below(static_cast<uint32_t>(n))];
  }

 private:
  std::string dir_;
  std::vector<Case> entries_;
};

}  // namespace

std::string corpus_dir(const CampaignOptions& o) {
  return o.corpus_dir.empty() ? (std::filesystem::path(o.out_dir) / "corpus").string() : o.corpus_dir;
}

void guided_work(const CampaignOptions& o, Probe& probe, const WorkerPlace& place, const std::vector<Case>& resumed,
                 Sink& sink) {
  WorkerRun run(o, probe, sink);
  std::vector<uint8_t> reached(sim::EdgeMap::kSize, 0);
  for (uint32_t e : probe.boot_edges()) reached[e] = 1;
  Corpus corpus(corpus_dir(o));
  uint64_t ran = 0;
  // The edges of a run not reached before.
  const auto fresh = [&](const Outcome& out) {
    std::vector<uint32_t> f;
    for (uint32_t e : out.edges)
      if (!reached[e]) f.push_back(e);
    return f;
  };
  const auto reach = [&](const std::vector<uint32_t>& f) {
    for (uint32_t e : f) reached[e] = 1;
    if (!f.empty()) sink.edges(f, ran);
  };
  // The smallest case that reaches the edges `f` as `c` did.
  const auto trim = [&](const Case& c, const std::vector<uint32_t>& f) {
    const auto reaches_all = [&](const Case& x) {
      if (run.should_stop()) return false;  // the smallest so far is kept
      std::vector<uint8_t> in(sim::EdgeMap::kSize, 0);
      for (uint32_t e : probe.run(x).edges) in[e] = 1;
      return std::all_of(f.begin(), f.end(), [&](uint32_t e) { return in[e] != 0; });
    };
    return minimise(c, reaches_all, kTrimBudget).smallest;
  };

  for (const Case& c : resumed) {
    if (run.should_stop()) break;
    ++ran;
    reach(fresh(run.run(c, place.index(0))));
    corpus.add(c);
  }

  Rng mix(o.seed ^ 0x5851F42D4C957F2Dull);
  Rng r(mix.next() ^ (place.worker + 1) * 0xD1B54A32D192ED03ull);
  Mutator m;
  m.compared = compared_bytes(o.image);
  m.another = [&]() -> const Case& { return corpus.pick(r); };
  uint64_t grammar = 0;
  std::string error;
  for (uint64_t n = 0, i; (i = place.index(n)) < o.cases && !run.should_stop(); ++n) {
    const bool from_grammar = corpus.empty() || r.below(kGrammarShare) == 0;
    const Case c = from_grammar ? generate(o.seed, place.index(grammar++)) : mutate(corpus.pick(r), m, r);
    ++ran;
    const std::vector<uint32_t> f = fresh(run.run(c, i));
    if (f.empty()) continue;
    const Case kept = trim(c, f);
    reach(f);
    reach(fresh(probe.run(kept)));  // what the trimmed case reaches beside them
    if (!corpus.keep(kept, &error)) throw std::runtime_error(error);
    sink.corpus(1);
  }
  run.finish();
}

}  // namespace fuzz
