// A fuzz campaign over worker processes; see campaign.h.
//
// Workers talk to the parent through a pipe, one JSON object a line: a
// progress count now and then, each finding's first case minimised, a
// further hit of a finding, the edges they reached first and the corpus
// entries they added, and their totals at the end.  The parent keeps, for
// each signature, the finding with the lowest case index, and writes its
// reproducer and the index.
#include "campaign.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "arch/block_counts.h"
#include "board/coverage.h"
#include "case_file.h"
#include "cli/escapes.h"
#include "findings_file.h"
#include "merge.h"
#include "minimise.h"
#include "worker.h"

namespace fuzz {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool stopping(const CampaignOptions& o) { return o.stop != nullptr && *o.stop != 0; }

// The shell's oracles on one image.
class OracleProbe : public Probe {
 public:
  OracleProbe(const CampaignOptions& o, sim::BlockCounts* counts)
      : runner_(o.image, RunnerOptions{o.prepare, o.oracles, false, o.guided || o.count_edges, counts}) {}
  Outcome run(const Case& c) override { return runner_.run(c); }
  std::vector<uint32_t> boot_edges() const override { return runner_.boot_edges(); }

 private:
  CaseRunner runner_;
};

// The image held against another: the same case on both, and the first
// difference in what they did is the finding.  A fault on both alike is
// none.  Edges are those of the image under test.
class AgainstProbe : public Probe {
 public:
  AgainstProbe(const CampaignOptions& o, sim::BlockCounts* counts)
      : now_(o.image, RunnerOptions{o.prepare, false, true, o.guided || o.count_edges, counts}),
        old_(o.against, RunnerOptions{{}, false, true, false}) {}

  Outcome run(const Case& c) override {
    Outcome a = now_.run(c);
    const Outcome b = old_.run(c);
    Outcome out;
    out.lost_input = a.lost_input;
    out.truncated = a.truncated;
    out.simulated = a.simulated + b.simulated;
    out.console = std::move(a.console);
    out.edges = std::move(a.edges);
    const std::optional<Difference> d = compare(*a.record, *b.record);
    if (!d) return out;
    out.finding = Finding{"differs", d->what, "differs: " + d->group, 0, {}};
    // Typed ahead, an answer comes while later lines are typed: which line
    // it answers shows where the same input typed at a person's pace
    // differs too.
    if (!c.wait_prompt) {
      Case paced = c;
      paced.wait_prompt = true;
      const Outcome pa = now_.run(paced), pb = old_.run(paced);
      if (const std::optional<Difference> p = compare(*pa.record, *pb.record))
        out.finding->signature = "differs: " + p->group;
    }
    std::string& s = out.details;
    s = "the first difference, from where line " + std::to_string(d->stretch + 1) + " is typed:\n";
    if (d->stretch >= a.record->lines.size()) s = "the first difference:\n";
    for (const std::string& p : d->parts) s += "  " + p + "\n";
    s += "\nconsole of the case on the old image (from where typing starts):\n\"" + app::escape(b.console) + "\"\n";
    return out;
  }
  std::vector<uint32_t> boot_edges() const override { return now_.boot_edges(); }

 private:
  CaseRunner now_, old_;
};

// The parent's view of all workers.
class Collector {
 public:
  // Keeps references to both arguments, so they must outlive the collector; findings and totals
  // are built directly in the caller's result.
  Collector(const CampaignOptions& o, CampaignResult& r) : o_(o), r_(r), t0_(Clock::now()), last_(t0_) {}

  void progress(uint64_t n) {
    done_ += n;
    if (o_.progress && since(last_) >= 5) {
      last_ = Clock::now();
      std::fprintf(o_.progress, "bridgeterm-fuzz: %llu cases, %.0f cases/s, %zu findings",
                   static_cast<unsigned long long>(done_), static_cast<double>(done_) / since(t0_), r_.findings.size());
      if (counting()) std::fprintf(o_.progress, ", %zu edges", edges_.size());
      if (o_.guided) std::fprintf(o_.progress, ", %llu corpus entries added", static_cast<unsigned long long>(corpus_));
      std::fprintf(o_.progress, "\n");
      std::fflush(o_.progress);
    }
  }

  void found(FindingReport r) {
    auto it = std::find_if(r_.findings.begin(), r_.findings.end(),
                           [&](const FindingReport& x) { return x.finding.signature == r.finding.signature; });
    if (it != r_.findings.end()) {
      const uint64_t count = it->count + r.count;
      if (r.index > it->index) {
        it->count = count;
        return;
      }
      r.count = count;
      *it = r;
    } else {
      r_.findings.push_back(r);
      it = r_.findings.end() - 1;
    }
    std::string error;
    if ((!write_reproducer(o_, *it, &error) || !write_findings_index(o_, r_, &error)) && o_.progress)
      std::fprintf(o_.progress, "bridgeterm-fuzz: %s\n", error.c_str());
    if (o_.progress) {
      std::fprintf(o_.progress, "bridgeterm-fuzz: found at case %llu: %s: %s\n  replay: %s\n",
                   static_cast<unsigned long long>(it->index), it->finding.kind.c_str(), it->finding.what.c_str(),
                   it->replay.c_str());
      std::fflush(o_.progress);
    }
  }

  // Kept apart by signature until finish, so that replacing an entry in found cannot lose them.
  void hit(const std::string& signature) { pending_hits_[signature]++; }

  void edges(const std::vector<uint32_t>& fresh, uint64_t) {
    if (!counting()) return;
    const size_t before = edges_.size();
    edges_.insert(fresh.begin(), fresh.end());
    if (edges_.size() != before) point();
  }
  void corpus(uint64_t added) {
    corpus_ += added;
    point();
  }
  // The boot's edges, reached before any case.
  void boot(const std::vector<uint32_t>& e) {
    if (!counting()) return;
    edges_.insert(e.begin(), e.end());
    point();
  }

  void done(const CampaignResult& t) {
    r_.cases += t.cases;
    r_.lost_input += t.lost_input;
    r_.truncated += t.truncated;
    r_.simulated_seconds += t.simulated_seconds;
    r_.busy_seconds += t.busy_seconds;
  }

  void finish() {
    for (auto& f : r_.findings) f.count += pending_hits_[f.finding.signature];
    std::sort(r_.findings.begin(), r_.findings.end(),
              [](const FindingReport& a, const FindingReport& b) { return a.index < b.index; });
    r_.edges.assign(edges_.begin(), edges_.end());
    r_.corpus = corpus_;
    if (counting()) point();
  }

 private:
  bool counting() const { return o_.guided || o_.count_edges; }
  // The timeline: a point whenever the edges or the corpus grew, at most
  // one every tenth of a second (the last of them kept).
  void point() {
    const EdgePoint p{since(t0_), done_, edges_.size(), corpus_};
    if (!r_.timeline.empty() && p.seconds - r_.timeline.back().seconds < 0.1 && r_.timeline.size() > 1)
      r_.timeline.back() = p;
    else
      r_.timeline.push_back(p);
  }

  const CampaignOptions& o_;
  CampaignResult& r_;
  Clock::time_point t0_, last_;
  uint64_t done_ = 0, corpus_ = 0;
  std::map<std::string, uint64_t> pending_hits_;
  std::set<uint32_t> edges_;
};

// In-process: the worker's reports go straight to the collector.
struct DirectSink : Sink {
  explicit DirectSink(Collector& to) : c(to) {}
  void progress(uint64_t n) override { c.progress(n); }
  void found(const FindingReport& r) override { c.found(r); }
  void hit(const std::string& s) override { c.hit(s); }
  void edges(const std::vector<uint32_t>& fresh, uint64_t cases) override { c.edges(fresh, cases); }
  void corpus(uint64_t added) override { c.corpus(added); }
  void done(const CampaignResult& t) override { c.done(t); }
  Collector& c;
};

// In a worker process: one JSON line each on the pipe.
struct PipeSink : Sink {
  explicit PipeSink(int out) : fd(out) {}
  void send(const Json& j) {
    const std::string s = j.dump() + "\n";
    for (size_t off = 0; off < s.size();) {
      const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(2);  // the parent has gone
      off += static_cast<size_t>(n);
    }
  }
  void progress(uint64_t n) override { send({{"t", "progress"}, {"n", n}}); }
  void found(const FindingReport& r) override { send({{"t", "found"}, {"finding", finding_json(r)}}); }
  void hit(const std::string& s) override { send({{"t", "hit"}, {"signature", s}}); }
  void edges(const std::vector<uint32_t>& fresh, uint64_t cases) override {
    send({{"t", "edges"}, {"fresh", fresh}, {"cases", cases}});
  }
  void corpus(uint64_t added) override { send({{"t", "corpus"}, {"n", added}}); }
  void done(const CampaignResult& t) override {
    send({{"t", "done"},
          {"cases", t.cases},
          {"lost", t.lost_input},
          {"truncated", t.truncated},
          {"simulated", t.simulated_seconds},
          {"busy", t.busy_seconds}});
  }
  int fd;
};

void take_line(const std::string& line, Collector& c, CampaignResult& r) {
  const Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.contains("t")) return;
  const std::string t = j["t"];
  if (t == "progress") {
    c.progress(j["n"].get<uint64_t>());
  } else if (t == "found") {
    FindingReport f;
    std::string error;
    if (finding_from_json(j["finding"], &f, &error)) {
      f.count = 1;
      c.found(f);
    } else if (r.error.empty()) {
      r.error = "a worker's finding: " + error;
    }
  } else if (t == "hit") {
    c.hit(j["signature"]);
  } else if (t == "edges") {
    c.edges(j["fresh"].get<std::vector<uint32_t>>(), j["cases"].get<uint64_t>());
  } else if (t == "corpus") {
    c.corpus(j["n"].get<uint64_t>());
  } else if (t == "done") {
    CampaignResult d;
    d.cases = j["cases"].get<uint64_t>();
    d.lost_input = j["lost"].get<uint64_t>();
    d.truncated = j["truncated"].get<uint64_t>();
    d.simulated_seconds = j["simulated"].get<double>();
    d.busy_seconds = j["busy"].get<double>();
    c.done(d);
  } else if (t == "error" && r.error.empty()) {
    r.error = j["what"];
  }
}

void run_worker(const CampaignOptions& o, Probe& probe, unsigned job, const std::vector<Case>& resumed, Sink& sink) {
  if (o.guided)
    guided_work(o, probe, worker_place(o, job), resumed, sink);
  else
    grammar_work(o, probe, worker_place(o, job), sink);
}

}  // namespace

// --- a worker -----------------------------------------------------------------------

std::unique_ptr<Probe> make_probe(const CampaignOptions& o, sim::BlockCounts* counts) {
  if (o.against.empty()) return std::make_unique<OracleProbe>(o, counts);
  return std::make_unique<AgainstProbe>(o, counts);
}

// A worker's --coverage: the counts of its probe's board, merged into the
// file when the worker is done.
class WorkerCoverage {
 public:
  explicit WorkerCoverage(const CampaignOptions& o) : file_(o.coverage) {
    std::string error;
    if (file_.empty()) return;
    if (!image_.load(o.image, &error)) throw std::runtime_error(error);
    counts_ = std::make_unique<sim::BlockCounts>();
  }
  sim::BlockCounts* counts() { return counts_.get(); }
  bool write(std::string* error) {
    return !counts_ || sim::write_coverage(file_, image_, image_.tracefile(*counts_), error);
  }

 private:
  std::string file_;
  sim::ImageCoverage image_;
  std::unique_ptr<sim::BlockCounts> counts_;
};

WorkerPlace worker_place(const CampaignOptions& o, unsigned job) {
  const unsigned shards = std::max(1u, o.shards);
  return WorkerPlace{(o.shard - 1) + shards * job, shards * std::max(1u, o.jobs)};
}

WorkerRun::WorkerRun(const CampaignOptions& o, Probe& probe, Sink& sink)
    : o_(o), probe_(probe), sink_(sink), t0_(Clock::now()) {}

bool WorkerRun::should_stop() const { return stopping(o_) || (o_.max_seconds > 0 && seconds() >= o_.max_seconds); }

double WorkerRun::seconds() const { return since(t0_); }

Outcome WorkerRun::run(const Case& c, uint64_t index) {
  const auto c0 = Clock::now();
  Outcome out = probe_.run(c);
  totals_.busy_seconds += since(c0);
  ++totals_.cases;
  totals_.simulated_seconds += sim::to_seconds(out.simulated);
  if (out.lost_input) ++totals_.lost_input;
  if (out.truncated) ++totals_.truncated;
  if (out.finding) {
    const std::string sig = out.finding->signature;
    if (seen_.emplace(sig, true).second) {
      const auto still = [&](const Case& x) {
        if (stopping(o_)) return false;  // the smallest so far is kept
        const Outcome o2 = probe_.run(x);
        return o2.finding && o2.finding->signature == sig;
      };
      const Minimised m = minimise(c, still, o_.minimise_budget);
      const Outcome final_run = probe_.run(m.smallest);
      const Outcome& shown = final_run.finding ? final_run : out;
      FindingReport r;
      r.finding = *shown.finding;
      r.minimal = final_run.finding ? m.smallest : c;
      r.index = index;
      r.count = 1;
      r.console = shown.console;
      r.details = shown.details;
      sink_.found(r);
    } else {
      sink_.hit(sig);
    }
  }
  if (++since_progress_ == 500) {
    sink_.progress(since_progress_);
    since_progress_ = 0;
  }
  return out;
}

void WorkerRun::finish() {
  if (since_progress_) sink_.progress(since_progress_);
  since_progress_ = 0;
  sink_.done(totals_);
}

void grammar_work(const CampaignOptions& o, Probe& probe, const WorkerPlace& place, Sink& sink) {
  WorkerRun run(o, probe, sink);
  std::vector<uint8_t> reached(size_t{1} << 16, 0);
  for (uint64_t n = 0, i; (i = place.index(n)) < o.cases && !run.should_stop(); ++n) {
    const Outcome out = run.run(generate(o.seed, i), i);
    std::vector<uint32_t> fresh;
    for (uint32_t e : out.edges)
      if (!reached[e]) {
        reached[e] = 1;
        fresh.push_back(e);
      }
    if (!fresh.empty()) sink.edges(fresh, n + 1);
  }
  run.finish();
}

// --- reproducers and the index --------------------------------------------------------

std::string replay_command(const std::string& sim_program, const std::string& input_file, const Case& c,
                           const std::string& image) {
  std::string s = sim_program + " --input-file " + input_file;
  for (const std::string& o : sim_options(c)) s += " " + o;
  return s + " " + image;
}

namespace {

std::string absolute(const std::string& path) {
  std::error_code ec;
  return path.empty() ? path : std::filesystem::absolute(path, ec).string();
}

std::string injection_text(const Injection& j) {
  char s[96];
  switch (j.what) {
    case Injection::What::Diagnosis:
      std::snprintf(s, sizeof s, "channel %d's device reports 0x%02X", j.channel, j.value);
      break;
    case Injection::What::BridgesOff: std::snprintf(s, sizeof s, "the devices leave the bus"); break;
    case Injection::What::BridgesOn: std::snprintf(s, sizeof s, "the devices come back"); break;
  }
  return s;
}

}  // namespace

bool write_reproducer(const CampaignOptions& o, FindingReport& r, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  const std::string name = finding_name(r.finding);
  const fs::path dir = fs::absolute(o.out_dir, ec);
  r.input_file = (dir / (name + ".input")).string();
  r.report_file = (dir / (name + ".txt")).string();
  r.case_file = (dir / (name + ".case")).string();
  const std::string sim = o.sim_program.empty() ? "bridgeterm-sim" : o.sim_program;
  const std::string fuzz = o.fuzz_program.empty() ? "bridgeterm-fuzz" : o.fuzz_program;
  std::vector<std::string> images{absolute(o.image)};
  if (!o.against.empty()) images.push_back(absolute(o.against));
  r.replays.clear();
  for (const std::string& image : images)
    r.replays.push_back(sim_replays(r.minimal) ? replay_command(sim, r.input_file, r.minimal, image)
                                               : fuzz + " --replay " + r.case_file + " " + image);
  r.replay = r.replays.front();

  std::string report;
  report += "finding:   " + r.finding.kind + ": " + r.finding.what + "\n";
  report += "signature: " + r.finding.signature + "\n";
  if (r.finding.at != 0) {
    char at[64];
    std::snprintf(at, sizeof at, "%.6f s", sim::to_seconds(r.finding.at));
    report += "at:        " + std::string(at) + " of simulated time\n";
  }
  report += "found by:  case " + std::to_string(r.index) + " of seed " + std::to_string(o.seed) +
            (o.guided ? " (coverage-guided: the case is the one in " + fs::path(r.case_file).filename().string() + ")"
                      : std::string()) +
            "\n";
  report += "input:     \"" + app::escape(r.minimal.input) + "\" (" + std::to_string(r.minimal.input.size()) +
            " bytes, in " + fs::path(r.input_file).filename().string() + "; the whole case in " +
            fs::path(r.case_file).filename().string() + ")\n";
  for (const Injection& j : r.minimal.later)
    report += "later:     as line " + std::to_string(j.line + 1) + " is typed, " + injection_text(j) + "\n";
  for (size_t i = 0; i < r.replays.size(); ++i)
    report += "replay:    " + r.replays[i] + (i == 1 ? "   (the old image)" : "") + "\n";
  if (!o.against.empty())
    report += "compare:   " + fuzz + " --replay " + r.case_file + " --against " + images[1] + " " + images[0] + "\n";
  if (!r.finding.fault_lines.empty()) {
    report += "\nfault report:\n";
    for (const std::string& l : r.finding.fault_lines) report += "  " + l + "\n";
  }
  if (!r.details.empty()) report += "\n" + r.details;
  report += std::string("\nconsole of the case") + (o.against.empty() ? "" : " on the image under review") +
            " (from where typing starts):\n\"" + app::escape(r.console) + "\"\n";
  return write_text_file(r.input_file, r.minimal.input, error) &&
         write_text_file(r.case_file, case_text(r.minimal) + "\n", error) &&
         write_text_file(r.report_file, report, error);
}

bool write_findings_index(const CampaignOptions& o, const CampaignResult& r, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  return write_text_file((std::filesystem::path(o.out_dir) / "findings.json").string(), index_text(index_of(o, r)),
                         error);
}

// coverage.tsv: the edges reached by each moment, a line each.
bool write_coverage(const CampaignOptions& o, const CampaignResult& r, std::string* error) {
  if (r.timeline.empty()) return true;
  std::string text = "seconds\tcases\tedges\tcorpus_added\n";
  for (const EdgePoint& p : r.timeline) {
    char line[96];
    std::snprintf(line, sizeof line, "%.3f\t%llu\t%llu\t%llu\n", p.seconds, static_cast<unsigned long long>(p.cases),
                  static_cast<unsigned long long>(p.edges), static_cast<unsigned long long>(p.corpus));
    text += line;
  }
  return write_text_file((std::filesystem::path(o.out_dir) / "coverage.tsv").string(), text, error);
}

// --- the campaign ------------------------------------------------------------------

CampaignResult run_campaign(const CampaignOptions& o) {
  CampaignResult result;
  result.jobs = std::max(1u, o.jobs);
  Collector collector(o, result);
  const auto t0 = Clock::now();
  // The corpus a guided campaign resumes from, read once (every worker
  // starts from it); an entry that is not a case stops the campaign.
  std::vector<Case> resumed;
  if (o.guided) {
    std::vector<std::pair<std::string, Case>> entries;
    if (!read_corpus(corpus_dir(o), &entries, &result.error)) return result;
    for (auto& e : entries) resumed.push_back(std::move(e.second));
  }

  if (result.jobs == 1) {
    try {
      WorkerCoverage coverage(o);
      const std::unique_ptr<Probe> probe = make_probe(o, coverage.counts());
      collector.boot(probe->boot_edges());
      DirectSink sink(collector);
      run_worker(o, *probe, 0, resumed, sink);
      coverage.write(&result.error);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
  } else {
    std::vector<pid_t> pids;
    std::vector<int> fds;
    for (unsigned k = 0; k < result.jobs; ++k) {
      int p[2];
      if (pipe(p) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        break;
      }
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        close(p[0]);
        close(p[1]);
        break;
      }
      if (pid == 0) {
        for (int fd : fds) close(fd);
        close(p[0]);
        std::signal(SIGPIPE, SIG_DFL);
        PipeSink sink(p[1]);
        try {
          WorkerCoverage coverage(o);
          const std::unique_ptr<Probe> probe = make_probe(o, coverage.counts());
          sink.edges(probe->boot_edges(), 0);  // each worker's first word: the timeline starts at the boot
          run_worker(o, *probe, k, resumed, sink);
          if (std::string error; !coverage.write(&error)) throw std::runtime_error(error);
        } catch (const std::exception& e) {
          sink.send({{"t", "error"}, {"what", e.what()}});
          _exit(2);
        }
        _exit(0);
      }
      close(p[1]);
      pids.push_back(pid);
      fds.push_back(p[0]);
    }
    std::vector<std::string> partial(fds.size());
    std::vector<bool> open(fds.size(), true);
    bool passed_on = false;
    for (size_t left = fds.size(); left > 0;) {
      std::vector<pollfd> pfds;
      std::vector<size_t> which;
      for (size_t i = 0; i < fds.size(); ++i)
        if (open[i]) {
          pfds.push_back({fds[i], POLLIN, 0});
          which.push_back(i);
        }
      const int ready = poll(pfds.data(), pfds.size(), -1);
      if (stopping(o) && !passed_on) {
        // Ctrl-C reaches the workers too; a signal sent to this process
        // alone is passed on, so that they end after their cases as well.
        for (pid_t pid : pids) kill(pid, static_cast<int>(*o.stop));
        passed_on = true;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (size_t n = 0; n < pfds.size(); ++n) {
        if (!(pfds[n].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const size_t i = which[n];
        char buf[65536];
        const ssize_t got = read(fds[i], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          open[i] = false;
          --left;
          close(fds[i]);
          continue;
        }
        partial[i].append(buf, static_cast<size_t>(got));
        for (size_t nl; (nl = partial[i].find('\n')) != std::string::npos;) {
          take_line(partial[i].substr(0, nl), collector, result);
          partial[i].erase(0, nl + 1);
        }
      }
    }
    for (pid_t pid : pids) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
  }
  collector.finish();
  result.wall_seconds = since(t0);
  if (stopping(o)) result.stopped_by = static_cast<int>(*o.stop);
  if (result.error.empty()) {
    std::string error;
    if (!write_findings_index(o, result, &error) || !write_coverage(o, result, &error)) result.error = error;
  }
  return result;
}

}  // namespace fuzz
