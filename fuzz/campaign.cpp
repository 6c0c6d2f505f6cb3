// A fuzz campaign over worker processes; see campaign.h.
//
// Workers talk to the parent through a pipe, one JSON object a line: a
// progress count now and then, each finding's first case minimised (bytes
// in hex), a further hit of a finding, and their totals at the end.  The
// parent keeps, for each signature, the finding with the lowest case
// index, and writes its reproducer.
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
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/escapes.h"
#include "minimise.h"
#include "shell_console.h"

namespace fuzz {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string to_hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::string from_hex(const std::string& hex) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(v(hex[i]) * 16 + v(hex[i + 1]));
  return s;
}

Json case_json(const Case& c) {
  Json j{{"input", to_hex(c.input)}, {"delay", c.char_delay_ms}, {"wait", c.wait_prompt}, {"bridges", c.bridges}};
  for (int i = 0; i < 2; ++i) {
    j["diag"].push_back(c.diag[i] ? Json(*c.diag[i]) : Json(nullptr));
    j["rev"].push_back(c.rev[i] ? Json(*c.rev[i]) : Json(nullptr));
  }
  return j;
}

Case case_from(const Json& j) {
  Case c;
  c.input = from_hex(j["input"].get<std::string>());
  c.char_delay_ms = j["delay"].get<unsigned>();
  c.wait_prompt = j["wait"].get<bool>();
  c.bridges = j["bridges"].get<bool>();
  for (int i = 0; i < 2; ++i) {
    if (!j["diag"][i].is_null()) c.diag[i] = j["diag"][i].get<uint8_t>();
    if (!j["rev"][i].is_null()) c.rev[i] = j["rev"][i].get<uint8_t>();
  }
  return c;
}

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// What a worker tells the parent.
struct Sink {
  virtual ~Sink() = default;
  virtual void progress(uint64_t cases) = 0;
  virtual void found(const FindingReport& r, const std::string& console) = 0;
  virtual void hit(const std::string& signature) = 0;
  virtual void done(const CampaignResult& totals) = 0;
};

bool stopping(const CampaignOptions& o) { return o.stop != nullptr && *o.stop != 0; }

// One worker's share: cases `first`, first + step, ... below o.cases.
void work(const CampaignOptions& o, CaseRunner& runner, uint64_t first, uint64_t step, Sink& sink) {
  const auto t0 = Clock::now();
  CampaignResult totals;
  std::map<std::string, bool> seen;
  uint64_t since_progress = 0;
  for (uint64_t i = first; i < o.cases; i += step) {
    if (o.max_seconds > 0 && since(t0) >= o.max_seconds) break;
    if (stopping(o)) break;
    const Case c = generate(o.seed, i);
    const auto c0 = Clock::now();
    const Outcome out = runner.run(c);
    totals.busy_seconds += since(c0);
    ++totals.cases;
    totals.simulated_seconds += sim::to_seconds(out.simulated);
    if (out.lost_input) ++totals.lost_input;
    if (out.truncated) ++totals.truncated;
    if (out.finding) {
      const std::string sig = out.finding->signature;
      if (seen.emplace(sig, true).second) {
        const auto still = [&](const Case& x) {
          if (stopping(o)) return false;  // the smallest so far is kept
          const Outcome o2 = runner.run(x);
          return o2.finding && o2.finding->signature == sig;
        };
        const Minimised m = minimise(c, still, o.minimise_budget);
        const Outcome final_run = runner.run(m.smallest);
        FindingReport r;
        r.finding = final_run.finding ? *final_run.finding : *out.finding;
        r.minimal = final_run.finding ? m.smallest : c;
        r.index = i;
        r.count = 1;
        sink.found(r, final_run.finding ? final_run.console : out.console);
      } else {
        sink.hit(sig);
      }
    }
    if (++since_progress == 500) {
      sink.progress(since_progress);
      since_progress = 0;
    }
  }
  if (since_progress) sink.progress(since_progress);
  sink.done(totals);
}

// The parent's view of all workers.
class Collector {
 public:
  Collector(const CampaignOptions& o, CampaignResult& r) : o_(o), r_(r), t0_(Clock::now()), last_(t0_) {}

  void progress(uint64_t n) {
    done_ += n;
    if (o_.progress && since(last_) >= 5) {
      last_ = Clock::now();
      std::fprintf(o_.progress, "bridgeterm-fuzz: %llu cases, %.0f cases/s, %zu findings\n",
                   static_cast<unsigned long long>(done_), static_cast<double>(done_) / since(t0_), r_.findings.size());
      std::fflush(o_.progress);
    }
  }

  void found(FindingReport r, const std::string& console) {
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
    if (!write_reproducer(o_, *it, console, &error) && o_.progress)
      std::fprintf(o_.progress, "bridgeterm-fuzz: %s\n", error.c_str());
    if (o_.progress) {
      std::fprintf(o_.progress, "bridgeterm-fuzz: found at case %llu: %s: %s\n  replay: %s\n",
                   static_cast<unsigned long long>(it->index), it->finding.kind.c_str(), it->finding.what.c_str(),
                   it->replay.c_str());
      std::fflush(o_.progress);
    }
  }

  void hit(const std::string& signature) { pending_hits_[signature]++; }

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
  }

 private:
  const CampaignOptions& o_;
  CampaignResult& r_;
  Clock::time_point t0_, last_;
  uint64_t done_ = 0;
  std::map<std::string, uint64_t> pending_hits_;
};

// In-process: the worker's reports go straight to the collector.
struct DirectSink : Sink {
  explicit DirectSink(Collector& to) : c(to) {}
  void progress(uint64_t n) override { c.progress(n); }
  void found(const FindingReport& r, const std::string& console) override { c.found(r, console); }
  void hit(const std::string& s) override { c.hit(s); }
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
  void found(const FindingReport& r, const std::string& console) override {
    send({{"t", "found"},
          {"kind", r.finding.kind},
          {"what", r.finding.what},
          {"signature", r.finding.signature},
          {"at", r.finding.at},
          {"fault", r.finding.fault_lines},
          {"case", case_json(r.minimal)},
          {"index", r.index},
          {"console", to_hex(console)}});
  }
  void hit(const std::string& s) override { send({{"t", "hit"}, {"signature", s}}); }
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
    f.finding.kind = j["kind"];
    f.finding.what = j["what"];
    f.finding.signature = j["signature"];
    f.finding.at = j["at"].get<sim::Time>();
    f.finding.fault_lines = j["fault"].get<std::vector<std::string>>();
    f.minimal = case_from(j["case"]);
    f.index = j["index"].get<uint64_t>();
    f.count = 1;
    c.found(f, from_hex(j["console"].get<std::string>()));
  } else if (t == "hit") {
    c.hit(j["signature"]);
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

}  // namespace

std::string replay_command(const std::string& sim_program, const std::string& input_file, const Case& c,
                           const std::string& image) {
  std::string s = sim_program + " --input-file " + input_file;
  for (const std::string& o : sim_options(c)) s += " " + o;
  return s + " " + image;
}

bool write_reproducer(const CampaignOptions& o, FindingReport& r, const std::string& console, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  char name[64];
  std::snprintf(name, sizeof name, "%s-%08x", r.finding.kind.c_str(), fnv1a(r.finding.signature));
  const fs::path dir = fs::absolute(o.out_dir, ec);
  r.input_file = (dir / (std::string(name) + ".input")).string();
  r.report_file = (dir / (std::string(name) + ".txt")).string();
  const std::string image = fs::absolute(o.image, ec).string();
  r.replay = replay_command(o.sim_program.empty() ? "bridgeterm-sim" : o.sim_program, r.input_file, r.minimal, image);

  const auto write = [&](const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  };
  std::string report;
  report += "finding:   " + r.finding.kind + ": " + r.finding.what + "\n";
  report += "signature: " + r.finding.signature + "\n";
  char at[64];
  std::snprintf(at, sizeof at, "%.6f s", sim::to_seconds(r.finding.at));
  report += "at:        " + std::string(at) + " of simulated time\n";
  report += "found by:  case " + std::to_string(r.index) + " of seed " + std::to_string(o.seed) + "\n";
  report += "input:     \"" + app::escape(r.minimal.input) + "\" (" + std::to_string(r.minimal.input.size()) +
            " bytes, in " + fs::path(r.input_file).filename().string() + ")\n";
  report += "replay:    " + r.replay + "\n";
  if (!r.finding.fault_lines.empty()) {
    report += "\nfault report:\n";
    for (const std::string& l : r.finding.fault_lines) report += "  " + l + "\n";
  }
  report += "\nconsole of the case (from where typing starts):\n\"" + app::escape(console) + "\"\n";
  if (!write(r.input_file, r.minimal.input) || !write(r.report_file, report)) {
    *error = "cannot write the reproducer " + r.input_file + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

CampaignResult run_campaign(const CampaignOptions& o) {
  CampaignResult result;
  result.jobs = std::max(1u, o.jobs);
  Collector collector(o, result);
  const auto t0 = Clock::now();

  if (result.jobs == 1) {
    try {
      CaseRunner runner(o.image, o.prepare);
      DirectSink sink(collector);
      work(o, runner, 0, 1, sink);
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
          CaseRunner runner(o.image, o.prepare);
          work(o, runner, k, result.jobs, sink);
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
  return result;
}

}  // namespace fuzz
