// bridgeterm-bench: runs every benchmark, prints the table and writes the
// figures as JSON.
//
//   bridgeterm-bench --repo ROOT --out build/bench/results.json
//                    [--elf IMAGE] [--repeats N] [--skip-ctest] [--only SECTION]...
//                    [--check]
//
// Sections: speed, footprint, console, loop, fuzz, gdb, suite, compute.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bench.h"
#include "cli/cli_help.h"

#ifndef BRIDGETERM_ELF
// Used only when the build does not define the path. It is relative, so it resolves against the
// directory the program is started in.
#define BRIDGETERM_ELF "build/firmware/bridgeterm.elf"
#endif

namespace bench {

// Builds on add() and derives both the target text and the verdict from the same bound. A value
// equal to the bound meets it in either direction: with bound 2000 and at_least, 2000 passes,
// 1999.9 fails and the target reads ">= 2000". A NaN value compares false both ways and so counts
// as missed.
Figure& Report::add_target(std::string key, double value, std::string unit, double bound, bool at_least,
                           std::string how) {
  Figure& f = add(std::move(key), value, std::move(unit), std::move(how));
  char t[64];
  snprintf(t, sizeof t, "%s %g", at_least ? ">=" : "<=", bound);
  f.target = t;
  f.met = at_least ? value >= bound : value <= bound;
  return f;
}

// Takes its argument by value because sorting reorders it. An even count averages the middle two,
// so {10, 1, 4, 2} gives 3. No samples give 0, which the callers that divide by a median or test
// for a result treat as nothing measured.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

namespace {

std::string format_value(double v) {
  char b[64];
  // Zero is kept out of the scientific form although it lies below 1e-3, so it prints as "0". For
  // the rest, 12345678 becomes 1.235e+07, 2000 stays 2000 and 0.95123456 becomes 0.951235.
  if (v != 0 && (std::fabs(v) >= 1e7 || std::fabs(v) < 1e-3))
    snprintf(b, sizeof b, "%.3e", v);
  else if (v == std::floor(v) && std::fabs(v) < 1e7)
    snprintf(b, sizeof b, "%.0f", v);
  else
    snprintf(b, sizeof b, "%.6g", v);
  return b;
}

void print_table(const Report& r) {
  // The widths start at the lengths of the headings "figure", "value" and "target", then grow to
  // the longest cell. Both passes must skip the same rows, or a hidden row would widen the
  // columns.
  size_t wk = 6, wv = 5, wt = 6;
  for (const auto& f : r.rows()) {
    if (!f.in_table) continue;
    wk = std::max(wk, f.key.size());
    wv = std::max(wv, format_value(f.value).size() + 1 + f.unit.size());
    wt = std::max(wt, f.target.size());
  }
  printf("%-*s  %*s  %-*s  %-4s  %s\n", int(wk), "figure", int(wv), "value", int(wt), "target", "met", "how measured");
  printf("%s\n", std::string(wk + wv + wt + 60, '-').c_str());
  for (const auto& f : r.rows()) {
    if (!f.in_table) continue;
    const std::string v = format_value(f.value) + (f.unit.empty() ? "" : " " + f.unit);
    // The verdict has three states: a figure without a target has none and shows a dash, so the
    // presence test must come before the dereference.
    const char* met = !f.met ? "-" : *f.met ? "yes" : "NO";
    printf("%-*s  %*s  %-*s  %-4s  %s\n", int(wk), f.key.c_str(), int(wv), v.c_str(), int(wt), f.target.c_str(), met,
           f.how.c_str());
  }
  if (!r.notes().empty()) {
    printf("\n");
    for (const auto& n : r.notes()) printf("note: %s\n", n.c_str());
  }
}

bool write_json(const Report& r, const std::string& path) {
  // The figures first, as plain numbers under their keys; then, under
  // "targets", "met" and "how", what each was held against and how it was
  // measured.
  using Json = nlohmann::ordered_json;
  // The figures share the top level with "targets", "met", "how" and "notes", which are assigned
  // last, so a figure with one of those keys would be overwritten.
  Json j = Json::object(), targets = Json::object(), met = Json::object(), how = Json::object();
  // JSON has no NaN or infinity, so such a value is written as null. Rows left out of the table
  // are written too.
  for (const auto& f : r.rows()) j[f.key] = std::isfinite(f.value) ? Json(f.value) : Json(nullptr);
  for (const auto& f : r.rows()) {
    if (!f.target.empty()) targets[f.key] = f.target;
    if (f.met) met[f.key] = *f.met;
    if (!f.how.empty()) how[f.key] = f.how;
  }
  j["targets"] = std::move(targets);
  j["met"] = std::move(met);
  j["how"] = std::move(how);
  j["notes"] = r.notes();

  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent to create. An error here is not reported by itself; it shows
  // when the file cannot be opened below.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream f(path);
  if (!f) return false;
  f << j.dump(2) << "\n";
  return static_cast<bool>(f);
}

}  // namespace
}  // namespace bench

namespace {
// Every section, in the order they run.
struct Section {
  const char* name;
  void (*measure)(const bench::Options&, bench::Report&);
};
// The names are also the values --only accepts and the list in its help and error texts, so a new
// row here is enough to make a section selectable.
constexpr Section kSections[] = {
    {"speed", bench::measure_speed}, {"footprint", bench::measure_footprint}, {"console", bench::measure_console},
    {"loop", bench::measure_loop},   {"fuzz", bench::measure_fuzz},           {"gdb", bench::measure_gdb},
    {"view", bench::measure_view},   {"suite", bench::measure_suite},         {"compute", bench::measure_compute}};

std::string section_names() {
  std::string s;
  for (const Section& x : kSections) s += (s.empty() ? "" : ", ") + std::string(x.name);
  return s;
}

// Parses the command line into `o`; an exit status when the program is done
// with it (help, or a usage error already reported).
std::optional<int> parse(int argc, char** argv, bench::Options& o) {
  CLI::App cli("", "bridgeterm-bench");
  cli.formatter(std::make_shared<app::HelpFormat>());
  cli.description(
      "Measures the simulated board and the firmware image, prints a table of figures (value, target, whether it "
      "was met, how it was measured) and writes them to FILE as JSON.");
  cli.footer(
      "Exit status: 0 when measured (a missed target says NO in the table); 1 when the image is missing or "
      "the JSON file cannot be written, or with --check when a figure missed its target; 2 for a usage error.");
  // Must come before the options are added, since each copies these defaults when it is created. A
  // repeated option keeps its last value, so --repeats 3 --repeats 5 runs 5; --only overrides this
  // to collect all its values.
  cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->group("Options");
  cli.add_option("--repo", o.repo, "source tree, for ./bridgeterm test (default " + o.repo + ")")
      ->type_name("ROOT")
      ->check(app::file_name("--repo"));
  cli.add_option("--out", o.out, "the JSON file (default " + o.out + ")")
      ->type_name("FILE")
      ->check(app::file_name("--out"));
  cli.add_option("--elf", o.elf, "firmware image (default the build's)")
      ->type_name("IMAGE")
      ->check(app::file_name("--elf"));
  cli.add_option("--repeats", o.repeats,
                 "runs of each timed figure; the median is reported (default " + std::to_string(o.repeats) + ")")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // The length limit and digit test guard the stoi calls below, which are skipped when
            // this is false and so cannot throw on text or on a number too large for int.
            const bool whole = !v.empty() && v.size() <= 4 &&
                               std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!whole || std::stoi(v) < 1 || std::stoi(v) > 1000)
              return "--repeats needs a whole number from 1 to 1000, not '" + v + "'";
            return {};
          },
          "", "N"));
  cli.add_flag("--skip-ctest", o.skip_ctest, "leave out the wall time of ./bridgeterm test");
  cli.add_option("--only", o.only, "run only this section (" + section_names() + "); repeatable")
      ->type_name("SECTION")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            for (const Section& s : kSections)
              if (v == s.name) return {};
            return "--only takes " + section_names() + ", not '" + v + "'";
          },
          "", "SECTION"));
  cli.add_flag("--check", o.check, "exit with status 1 when a figure misses its target");
  app::add_help_and_version(cli, "bridgeterm-bench " BRIDGETERM_VERSION " (benchmarks of the simulated board)");
  return app::parse_command_line(cli, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options o;
  // The defaults must be set before parsing, because the help texts quote them and the options
  // write straight into these fields.
  o.repo = ".";
  o.out = "build/bench/results.json";
  o.elf = BRIDGETERM_ELF;
  if (const auto status = parse(argc, argv, o)) return *status;
  if (!std::filesystem::exists(o.elf)) {
    fprintf(stderr, "bridgeterm-bench: no firmware image at %s\n", o.elf.c_str());
    return 1;
  }

  bench::Report report;
  const auto t0 = bench::Clock::now();
  // The loop follows the table, not the command line: --only gdb --only speed runs speed first,
  // and a section named twice runs once.
  for (const Section& s : kSections)
    if (o.only.empty() || std::find(o.only.begin(), o.only.end(), s.name) != o.only.end()) s.measure(o, report);
  report.detail("bench_wall_s", bench::seconds_since(t0));

  // Printed before the file is written, so the figures are still seen when writing fails.
  bench::print_table(report);
  if (!bench::write_json(report, o.out)) {
    fprintf(stderr, "bridgeterm-bench: cannot write %s\n", o.out.c_str());
    return 1;
  }
  printf("\nwritten: %s\n", o.out.c_str());
  const bool missed =
      std::any_of(report.rows().begin(), report.rows().end(), [](const bench::Figure& f) { return f.met && !*f.met; });
  // Tested after the JSON is written, so a run that fails --check still leaves its results.
  // Figures without a target cannot fail it.
  if (o.check && missed) {
    fprintf(stderr, "bridgeterm-bench: a target was missed (--check)\n");
    return 1;
  }
  return 0;
}
