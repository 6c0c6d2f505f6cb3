// A campaign's findings.json; see findings_file.h.
#include "findings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "case_file.h"
#include "cli/escapes.h"

namespace fuzz {

namespace {

using Json = nlohmann::ordered_json;

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// A member of the type asked for, or a message naming it.
template <class T>
bool take(const Json& j, const char* key, T* out, std::string* error) {
  const auto it = j.find(key);
  if (it == j.end()) return *error = std::string("no \"") + key + "\"", false;
  try {
    *out = it->get<T>();
  } catch (const Json::exception&) {
    return *error = std::string("\"") + key + "\" is not what it should be", false;
  }
  return true;
}

bool take_text(const Json& j, const char* key, std::string* out, std::string* error) {
  std::string escaped, why;
  if (!take(j, key, &escaped, error)) return false;
  if (!app::unescape(escaped, out, &why)) return *error = std::string("\"") + key + "\": " + why, false;
  return true;
}

}  // namespace

CampaignIndex index_of(const CampaignOptions& o, const CampaignResult& r) {
  const auto absolute = [](const std::string& path) {
    std::error_code ec;
    return path.empty() ? path : std::filesystem::absolute(path, ec).string();
  };
  CampaignIndex x;
  x.image = absolute(o.image);
  x.against = absolute(o.against);
  x.oracles = o.oracles;
  x.guided = o.guided;
  x.sim = o.sim_program;
  x.fuzz = o.fuzz_program;
  x.seed = o.seed;
  x.cases = o.cases;
  x.shards = o.shards;
  x.shards_done = {o.shard};
  x.result = r;
  return x;
}

CampaignOptions options_of(const CampaignIndex& x, const std::string& out_dir) {
  CampaignOptions o;
  o.image = x.image;
  o.against = x.against;
  o.oracles = x.oracles;
  o.guided = x.guided;
  o.sim_program = x.sim;
  o.fuzz_program = x.fuzz;
  o.seed = x.seed;
  o.cases = x.cases;
  o.shards = x.shards;
  o.out_dir = out_dir;
  return o;
}

std::string finding_name(const Finding& f) {
  char name[64];
  std::snprintf(name, sizeof name, "%s-%08x", f.kind.c_str(), fnv1a(f.signature));
  return name;
}

Json finding_json(const FindingReport& r) {
  return Json{{"signature", r.finding.signature},
              {"kind", r.finding.kind},
              {"what", r.finding.what},
              {"at_ps", r.finding.at},
              {"fault_report", r.finding.fault_lines},
              {"index", r.index},
              {"count", r.count},
              {"case", Json::parse(case_text(r.minimal))},
              {"console", app::escape(r.console)},
              {"details", r.details}};
}

bool finding_from_json(const Json& j, FindingReport* out, std::string* error) {
  FindingReport r;
  std::string why;
  if (!j.is_object()) return *error = "a finding is not an object", false;
  if (!take(j, "signature", &r.finding.signature, error) || !take(j, "kind", &r.finding.kind, error) ||
      !take(j, "what", &r.finding.what, error) || !take(j, "at_ps", &r.finding.at, error) ||
      !take(j, "fault_report", &r.finding.fault_lines, error) || !take(j, "index", &r.index, error) ||
      !take(j, "count", &r.count, error) || !take_text(j, "console", &r.console, error) ||
      !take(j, "details", &r.details, error))
    return false;
  if (!j.contains("case") || !parse_case(j["case"].dump(), &r.minimal, &why))
    return *error = "the case of \"" + r.finding.signature + "\": " + (why.empty() ? "none" : why), false;
  if (r.finding.kind.empty() || r.finding.kind.find_first_of("/\\.") != std::string::npos)
    return *error = "a finding's kind \"" + r.finding.kind + "\" cannot name a file", false;
  *out = std::move(r);
  return true;
}

std::string index_text(const CampaignIndex& x) {
  const CampaignResult& r = x.result;
  Json j;
  j["campaign"] =
      Json{{"image", x.image}, {"against", x.against}, {"oracles", x.oracles}, {"guided", x.guided},
           {"seed", x.seed},   {"cases", x.cases},     {"shards", x.shards},   {"shards_done", x.shards_done},
           {"sim", x.sim},     {"fuzz", x.fuzz}};
  j["totals"] = Json{{"cases", r.cases},
                     {"lost_input", r.lost_input},
                     {"truncated", r.truncated},
                     {"simulated_seconds", r.simulated_seconds},
                     {"busy_seconds", r.busy_seconds},
                     {"corpus_added", r.corpus},
                     {"edges", r.edges}};
  Json findings = Json::array();
  for (const FindingReport& f : r.findings) findings.push_back(finding_json(f));
  j["findings"] = std::move(findings);
  return j.dump(1) + "\n";
}

bool read_index(const std::string& path, CampaignIndex* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return *error = path + ": cannot read it: " + std::strerror(errno), false;
  std::stringstream text;
  text << f.rdbuf();
  const Json j = Json::parse(text.str(), nullptr, false);
  const auto bad = [&](const std::string& why) { return *error = path + ": not a campaign's index: " + why, false; };
  if (j.is_discarded() || !j.is_object()) return bad("not a JSON object");
  if (!j.contains("campaign") || !j.contains("totals") || !j.contains("findings") || !j["findings"].is_array())
    return bad("it needs \"campaign\", \"totals\" and \"findings\"");
  CampaignIndex x;
  std::string why;
  const Json& c = j["campaign"];
  const Json& t = j["totals"];
  if (!take(c, "image", &x.image, &why) || !take(c, "against", &x.against, &why) ||
      !take(c, "oracles", &x.oracles, &why) || !take(c, "guided", &x.guided, &why) || !take(c, "seed", &x.seed, &why) ||
      !take(c, "cases", &x.cases, &why) || !take(c, "shards", &x.shards, &why) ||
      !take(c, "shards_done", &x.shards_done, &why) || !take(c, "sim", &x.sim, &why) ||
      !take(c, "fuzz", &x.fuzz, &why) || !take(t, "cases", &x.result.cases, &why) ||
      !take(t, "lost_input", &x.result.lost_input, &why) || !take(t, "truncated", &x.result.truncated, &why) ||
      !take(t, "simulated_seconds", &x.result.simulated_seconds, &why) ||
      !take(t, "busy_seconds", &x.result.busy_seconds, &why) || !take(t, "corpus_added", &x.result.corpus, &why) ||
      !take(t, "edges", &x.result.edges, &why))
    return bad(why);
  if (x.shards == 0) return bad("\"shards\" is 0");
  for (unsigned k : x.shards_done)
    if (k == 0 || k > x.shards) return bad("shard " + std::to_string(k) + " of " + std::to_string(x.shards));
  for (const Json& e : j["findings"]) {
    FindingReport r;
    if (!finding_from_json(e, &r, &why)) return bad(why);
    x.result.findings.push_back(std::move(r));
  }
  *out = std::move(x);
  return true;
}

}  // namespace fuzz
