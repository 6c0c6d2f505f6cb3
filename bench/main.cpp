// bridgeterm-bench: runs every benchmark, prints the table and writes the
// figures as JSON.
//
//   bridgeterm-bench --repo ROOT --out build/bench/results.json
//                    [--elf IMAGE] [--repeats N] [--skip-ctest] [--only SECTION]...
//
// Sections: speed, footprint, console, suite.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench.h"

#ifndef BRIDGETERM_ELF
#define BRIDGETERM_ELF "build/firmware/bridgeterm.elf"
#endif

namespace bench {

Figure& Report::add_target(std::string key, double value, std::string unit, double bound, bool at_least,
                           std::string how) {
  Figure& f = add(std::move(key), value, std::move(unit), std::move(how));
  char t[64];
  snprintf(t, sizeof t, "%s %g", at_least ? ">=" : "<=", bound);
  f.target = t;
  f.met = at_least ? value >= bound : value <= bound;
  return f;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

namespace {

void usage(FILE* f) {
  fprintf(f,
          "usage: bridgeterm-bench [--repo ROOT] [--out FILE] [--elf IMAGE] [--repeats N]\n"
          "                        [--skip-ctest] [--only speed|footprint|console|view|suite]...\n");
}

std::string format_value(double v) {
  char b[64];
  if (v != 0 && (std::fabs(v) >= 1e7 || std::fabs(v) < 1e-3))
    snprintf(b, sizeof b, "%.3e", v);
  else if (v == std::floor(v) && std::fabs(v) < 1e7)
    snprintf(b, sizeof b, "%.0f", v);
  else
    snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string json_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char u[8];
          snprintf(u, sizeof u, "\\u%04x", c);
          o += u;
        } else {
          o += c;
        }
    }
  }
  return o;
}

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  char b[64];
  snprintf(b, sizeof b, "%.10g", v);
  return b;
}

void print_table(const Report& r) {
  size_t wk = 6, wv = 5, wt = 6;
  for (const auto& f : r.rows()) {
    if (!f.in_table) continue;
    wk = std::max(wk, f.key.size());
    wv = std::max(wv, format_value(f.value).size() + 1 + f.unit.size());
    wt = std::max(wt, f.target.size());
  }
  printf("%-*s  %*s  %-*s  %-4s  %s\n", int(wk), "figure", int(wv), "value", int(wt), "target", "met",
         "how measured");
  printf("%s\n", std::string(wk + wv + wt + 60, '-').c_str());
  for (const auto& f : r.rows()) {
    if (!f.in_table) continue;
    const std::string v = format_value(f.value) + (f.unit.empty() ? "" : " " + f.unit);
    const char* met = !f.met ? "-" : *f.met ? "yes" : "NO";
    printf("%-*s  %*s  %-*s  %-4s  %s\n", int(wk), f.key.c_str(), int(wv), v.c_str(), int(wt),
           f.target.c_str(), met, f.how.c_str());
  }
  if (!r.notes().empty()) {
    printf("\n");
    for (const auto& n : r.notes()) printf("note: %s\n", n.c_str());
  }
}

bool write_json(const Report& r, const std::string& path) {
  std::ostringstream o;
  o << "{\n";
  // The figures first, as plain numbers under their keys; then, under
  // "targets", "met" and "how", what each was held against and how it was
  // measured.
  bool first = true;
  for (const auto& f : r.rows()) {
    o << (first ? "" : ",\n") << "  \"" << json_escape(f.key) << "\": " << json_number(f.value);
    first = false;
  }
  auto object = [&](const char* name, auto&& value_of, auto&& include) {
    o << (first ? "" : ",\n") << "  \"" << name << "\": {";
    first = false;
    bool inner_first = true;
    for (const auto& f : r.rows()) {
      if (!include(f)) continue;
      o << (inner_first ? "\n" : ",\n") << "    \"" << json_escape(f.key) << "\": " << value_of(f);
      inner_first = false;
    }
    o << (inner_first ? "}" : "\n  }");
  };
  object("targets", [](const Figure& f) { return "\"" + json_escape(f.target) + "\""; },
         [](const Figure& f) { return !f.target.empty(); });
  object("met", [](const Figure& f) { return std::string(*f.met ? "true" : "false"); },
         [](const Figure& f) { return f.met.has_value(); });
  object("how", [](const Figure& f) { return "\"" + json_escape(f.how) + "\""; },
         [](const Figure& f) { return !f.how.empty(); });
  o << ",\n  \"notes\": [";
  for (size_t i = 0; i < r.notes().size(); ++i)
    o << (i ? ",\n" : "\n") << "    \"" << json_escape(r.notes()[i]) << "\"";
  o << (r.notes().empty() ? "]" : "\n  ]") << "\n}\n";

  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream f(path);
  if (!f) return false;
  f << o.str();
  return static_cast<bool>(f);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options o;
  o.repo = ".";
  o.out = "build/bench/results.json";
  o.elf = BRIDGETERM_ELF;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "bridgeterm-bench: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--repo") o.repo = value();
    else if (a == "--out") o.out = value();
    else if (a == "--elf") o.elf = value();
    else if (a == "--repeats") o.repeats = std::max(1, atoi(value().c_str()));
    else if (a == "--skip-ctest") o.skip_ctest = true;
    else if (a == "--only") o.only.push_back(value());
    else if (a == "-h" || a == "--help") {
      bench::usage(stdout);
      return 0;
    } else {
      fprintf(stderr, "bridgeterm-bench: unknown option %s\n", a.c_str());
      bench::usage(stderr);
      return 2;
    }
  }
  if (!std::filesystem::exists(o.elf)) {
    fprintf(stderr, "bridgeterm-bench: no firmware image at %s\n", o.elf.c_str());
    return 1;
  }
  auto wanted = [&](const char* s) {
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), s) != o.only.end();
  };

  bench::Report report;
  const auto t0 = bench::Clock::now();
  if (wanted("speed")) bench::measure_speed(o, report);
  if (wanted("footprint")) bench::measure_footprint(o, report);
  if (wanted("console")) bench::measure_console(o, report);
  if (wanted("view")) bench::measure_view(o, report);
  if (wanted("suite")) bench::measure_suite(o, report);
  report.detail("bench_wall_s", bench::seconds_since(t0));

  bench::print_table(report);
  if (!bench::write_json(report, o.out)) {
    fprintf(stderr, "bridgeterm-bench: cannot write %s\n", o.out.c_str());
    return 1;
  }
  printf("\nwritten: %s\n", o.out.c_str());
  return 0;
}
