// bridgeterm-fuzz: fuzzes the firmware's console on the simulated board.
//
//   bridgeterm-fuzz [--cases N] [--seed S] [--jobs J] [--time S] [--out DIR]
//                   [--against OLD.elf] [--shard K/N] [--sim PROGRAM]
//                   [--show INDEX | --replay FILE.case] [IMAGE.elf]
//   bridgeterm-fuzz --merge DIR... [--out DIR]
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "board/coverage.h"
#include "campaign.h"
#include "case_file.h"
#include "case_runner.h"
#include "cli/cli_help.h"
#include "cli/escapes.h"
#include "merge.h"
#include "shell_console.h"
#include "worker.h"

namespace {

constexpr const char* kDescription =
    "Fuzzes the firmware's console on the simulated board: boots the image once, keeps a snapshot where typing "
    "starts and, for each case, restores it and types a generated input (command words, numbers at and past "
    "their limits, spaces, CR, LF, CRLF, the bytes 0x00, 0x08, 0x7F and 0xFF, lines longer than the line buffer, "
    "bursts faster than the firmware's tick, type-ahead, failures and revisions of the bridge devices, no "
    "devices). Every case is checked for a HardFault, a lock-up or a handler's endless loop, an answer that does "
    "not end in the prompt within its command's worst case, typed characters never taken, an echo or answer that "
    "the shell may not print, the stack reaching the bottom of its section, and a changed vector word or veneer. "
    "Each finding is minimised and written to DIR as NAME.input (for bridgeterm-sim --input-file), NAME.case "
    "(the whole case, for --replay) and NAME.txt (what was found and the command lines that replay it), with "
    "findings.json indexing them. With --against OLD.elf the cases are held against the old image instead of the "
    "shell's answers: each runs on both images, and every difference in console output, pins, SPI frames or "
    "bridge states is a finding, named after the first command whose answer differs. Without IMAGE it fuzzes "
    "../firmware/bridgeterm.elf next to the program.";

constexpr const char* kFooter =
    "Ctrl-C (or SIGTERM, SIGHUP) ends the campaign after the cases under way, with the findings and the summary "
    "of the cases that ran; a second Ctrl-C ends it at once. "
    "Exit status: 0 when no case found anything, 1 when one did (or, with --against, when the images differ), 2 "
    "for a usage error, an image that cannot be booted or a file that cannot be read, 128 + N when signal N ended "
    "the campaign early and nothing was found. Case INDEX of seed S is the same whatever --jobs and --shard say, so "
    "--seed S --show INDEX looks at one again; --shard K/N runs the cases that are K-1 modulo N, and --merge joins "
    "the shards' directories into --out as if one campaign had run them.";

// The signal that asks the campaign to end (0: none).  The first one in
// this process ends the campaign after the cases under way; a second one
// ends this process at once.  Workers (forked processes) only take note:
// they get Ctrl-C from the terminal and again from this process.
volatile std::sig_atomic_t g_stop = 0;
pid_t g_main_pid = 0;

void on_stop_signal(int sig) {
  if (g_stop != 0 && getpid() == g_main_pid) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_stop = sig;
}

void catch_stop_signals() {
  g_main_pid = getpid();
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop_signal;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

// Turns a path relative to the executable's directory into a full one, so the defaults work from
// any working directory: for /b/fuzz/bridgeterm-fuzz, "../firmware/bridgeterm.elf" becomes
// /b/firmware/bridgeterm.elf. When the link cannot be read, the relative path comes back unchanged
// and is then resolved against the working directory.
std::string next_to_program(const std::string& relative) {
  char exe[4096];
  // readlink writes no terminating zero; the byte held back here leaves room for the one stored at
  // exe[n].
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return relative;
  exe[n] = 0;
  return (std::filesystem::path(exe).parent_path() / relative).lexically_normal().string();
}

// A whole decimal number, at least `min`; the message otherwise.
CLI::Validator whole(const std::string& name, uint64_t min, uint64_t max) {
  return CLI::Validator(
      [=](std::string& v) -> std::string {
        const bool digits = !v.empty() && v.size() <= 19 && v.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoull(v) < min || std::stoull(v) > max)
          return name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                 v + "'";
        return {};
      },
      "", "N");
}

void print_case(const fuzz::Case& c) {
  std::printf("\"%s\"\n  bridgeterm-sim options:", app::escape(c.input).c_str());
  for (const std::string& o : fuzz::sim_options(c)) std::printf(" %s", o.c_str());
  std::printf("\n");
  if (!c.later.empty()) std::printf("  and failures injected later (the case file): %s\n", fuzz::case_text(c).c_str());
}

// One case run as a campaign runs it: the console and what it found.
int show_case(const fuzz::CampaignOptions& o, const fuzz::Case& c) {
  try {
    const std::unique_ptr<fuzz::Probe> probe = fuzz::make_probe(o);
    const fuzz::Outcome out = probe->run(c);
    std::printf("  console: \"%s\"\n", app::escape(out.console).c_str());
    if (out.lost_input)
      std::printf("  characters lost at the board (receive FIFO full)%s\n",
                  out.truncated ? ", a line end among them" : "");
    if (out.finding) {
      std::printf("  found: %s: %s\n", out.finding->kind.c_str(), out.finding->what.c_str());
      if (!out.details.empty()) std::printf("%s", out.details.c_str());
      return 1;
    }
    std::printf("  nothing found\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridgeterm-fuzz: %s\n", e.what());
    return 2;
  }
}

void print_findings(const std::vector<fuzz::FindingReport>& findings) {
  std::printf("  %zu finding%s:\n", findings.size(), findings.size() == 1 ? "" : "s");
  for (const fuzz::FindingReport& f : findings) {
    std::printf("  %s: %s\n    first at case %llu, %llu cases in all; minimal input \"%s\"\n    %s\n",
                f.finding.kind.c_str(), f.finding.what.c_str(), static_cast<unsigned long long>(f.index),
                static_cast<unsigned long long>(f.count), app::escape(f.minimal.input).c_str(), f.report_file.c_str());
    for (const std::string& r : f.replays) std::printf("    replay: %s\n", r.c_str());
  }
}

// The edges reached, and by when: the first point (the boot) and a point
// for every tenth of the campaign's time, where the count grew.
void print_edges(const fuzz::CampaignResult& r, const std::string& corpus) {
  const auto& t = r.timeline;
  std::printf("  %zu edges reached (%llu by the boot)", r.edges.size(), static_cast<unsigned long long>(t[0].edges));
  if (!corpus.empty())
    std::printf(", %llu corpus entries added to %s", static_cast<unsigned long long>(r.corpus), corpus.c_str());
  std::printf("; over time:");
  double next = 0;
  uint64_t shown = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    if ((t[i].seconds < next && i + 1 < t.size()) || t[i].edges == shown) continue;
    std::printf(" %.1f s %llu,", t[i].seconds, static_cast<unsigned long long>(t[i].edges));
    shown = t[i].edges;
    next = t[i].seconds + t.back().seconds / 10;
  }
  std::printf(" (coverage.tsv)\n");
}

int merge(const std::vector<std::string>& dirs, const std::string& out) {
  fuzz::MergeResult m;
  std::string error;
  if (!fuzz::merge_campaigns(dirs, out, &m, &error)) {
    std::fprintf(stderr, "bridgeterm-fuzz: %s\n", error.c_str());
    return 2;
  }
  const fuzz::CampaignResult& r = m.index.result;
  std::string shards;
  for (unsigned k : m.index.shards_done) shards += (shards.empty() ? "" : ", ") + std::to_string(k);
  std::printf("bridgeterm-fuzz: merged %zu director%s into %s: shards %s of %u, %llu cases of seed %llu\n", dirs.size(),
              dirs.size() == 1 ? "y" : "ies", out.c_str(), shards.c_str(), m.index.shards,
              static_cast<unsigned long long>(r.cases), static_cast<unsigned long long>(m.index.seed));
  if (m.index.shards_done.size() < m.index.shards)
    std::printf("  %zu of the %u shards are still missing\n", m.index.shards - m.index.shards_done.size(),
                m.index.shards);
  if (!r.edges.empty()) std::printf("  %zu edges reached\n", r.edges.size());
  if (m.corpus_entries) std::printf("  %llu corpus entries\n", static_cast<unsigned long long>(m.corpus_entries));
  if (r.findings.empty()) {
    std::printf("  nothing found\n");
    return 0;
  }
  print_findings(r.findings);
  return 1;
}

}  // namespace

// What the command line gives besides the campaign's options.
struct CommandLine {
  std::optional<uint64_t> seed, show;
  std::string image, shard, replay;
  std::vector<std::string> merge_dirs;
};

// The options, as a table: each with its check and its help line.
void declare_options(CLI::App& cli, fuzz::CampaignOptions& o, CommandLine& c) {
  cli.add_option("--cases", o.cases, "cases to run (default 10000; with --shard, of all shards together)")
      ->type_name("N")
      ->check(whole("--cases", 1, UINT64_MAX >> 1));
  cli.add_option("--seed", c.seed, "seed of the cases (default: from the clock, printed)")
      ->type_name("S")
      ->check(whole("--seed", 0, UINT64_MAX >> 1));
  cli.add_option("--jobs", o.jobs, "worker processes, each with its own board (default 1)")
      ->type_name("J")
      ->check(whole("--jobs", 1, 1024));
  cli.add_option("--time", o.max_seconds, "stop after SECONDS of wall time even if cases are left")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != 0 || !(t > 0) || t > 1e9 ||
                v.find_first_not_of("0123456789.") != std::string::npos)
              return "--time needs a number of seconds above 0, not '" + v + "'";
            return {};
          },
          "", "SECONDS"));
  cli.add_option("--out", o.out_dir, "where reproducers go (default fuzz-findings); with --merge, the merged ones")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(app::file_name("--out"));
  cli.add_option("--against", o.against,
                 "hold each case against the answers of OLD.elf instead of the shell's: every difference in "
                 "console output, pins, SPI frames or bridge states is a finding")
      ->type_name("OLD.elf")
      ->check(app::file_name("--against"));
  cli.add_option("--shard", c.shard, "run shard K of N: the cases whose index is K-1 modulo N (merge with --merge)")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            unsigned k = 0, n = 0;
            char tail = 0;
            if (std::sscanf(v.c_str(), "%u/%u%c", &k, &n, &tail) != 2 || k < 1 || k > n || n > 100000 ||
                v.find_first_not_of("0123456789/") != std::string::npos)
              return "--shard needs K/N with 1 <= K <= N <= 100000, not '" + v + "'";
            return {};
          },
          "", "K/N"));
  cli.add_option("--merge", c.merge_dirs,
                 "join the output directories of a campaign's shards into --out, and run nothing else")
      ->type_name("DIR...")
      ->expected(1, -1);
  cli.add_flag("--guided", o.guided,
               "follow coverage: keep the cases that reach new edges of the image's code in a corpus and mutate "
               "them (bytes, lines, splices, the devices' failures at any line), a grammar case now and then");
  cli.add_option("--corpus", o.corpus_dir,
                 "with --guided, the corpus: its entries are run first and new ones written to it (default "
                 "DIR/corpus)")
      ->type_name("CORPUS")
      ->check(app::file_name("--corpus"));
  cli.add_flag(
      "--no-oracles", [&](int64_t) { o.oracles = false; },
      "hold the cases against nothing but a fault (and the stack and veneers where the image names them): "
      "for an image that is not this shell");
  cli.add_flag("--edges", o.count_edges,
               "count the edges of the image's code the cases reach, and how many when (coverage.tsv in DIR)");
  cli.add_option("--coverage", o.coverage,
                 "merge an lcov tracefile of the image's lines, functions and branches that the cases ran (the boot "
                 "included) into FILE, as bridgeterm-sim --coverage does")
      ->type_name("FILE")
      ->check(app::file_name("--coverage"));
  cli.add_option("--sim", o.sim_program, "bridgeterm-sim as the replay lines name it (default: next to this program)")
      ->type_name("PROGRAM")
      ->check(app::file_name("--sim"));
  cli.add_option("--show", c.show, "print case INDEX of the seed and what running it finds, and run nothing else")
      ->type_name("INDEX")
      ->check(whole("--show", 0, UINT64_MAX >> 1));
  cli.add_option("--replay", c.replay,
                 "run the case of FILE.case (a finding's, a corpus entry) and print what it finds")
      ->type_name("FILE.case")
      ->check(app::file_name("--replay"));
  cli.add_option("image", c.image)->type_name("IMAGE.elf");
}

// A campaign run and its summary on stdout: status 0, 1 with findings, 2
// when it cannot run, 128+N when signal N ended it.
int run_and_report(fuzz::CampaignOptions& o) {
  catch_stop_signals();
  o.stop = &g_stop;
  std::string what = std::to_string(o.cases) + (o.guided ? " coverage-guided cases" : " cases");
  if (o.shards > 1) what = "shard " + std::to_string(o.shard) + "/" + std::to_string(o.shards) + " of " + what;
  std::fprintf(stderr, "bridgeterm-fuzz: seed %llu, %s on %u job%s%s (--seed %llu repeats them)\n",
               static_cast<unsigned long long>(o.seed), what.c_str(), o.jobs, o.jobs == 1 ? "" : "s",
               o.against.empty() ? "" : (", against " + o.against).c_str(), static_cast<unsigned long long>(o.seed));
  const fuzz::CampaignResult r = fuzz::run_campaign(o);
  if (!r.error.empty()) {
    std::fprintf(stderr, "bridgeterm-fuzz: %s\n", r.error.c_str());
    return 2;
  }
  std::printf("bridgeterm-fuzz: %llu cases in %.2f s on %u job%s: %.0f cases/s, %.0f per job; %.1f s simulated\n",
              static_cast<unsigned long long>(r.cases), r.wall_seconds, r.jobs, r.jobs == 1 ? "" : "s",
              static_cast<double>(r.cases) / r.wall_seconds,
              r.busy_seconds > 0 ? static_cast<double>(r.cases) / r.busy_seconds : 0.0, r.simulated_seconds);
  std::printf(
      "  characters lost at the board (bursts into the receive FIFO) in %llu cases, a line end among "
      "them in %llu\n",
      static_cast<unsigned long long>(r.lost_input), static_cast<unsigned long long>(r.truncated));
  if (r.stopped_by != 0)
    std::printf("  ended early by signal %d (%s): %llu of %llu cases ran\n", r.stopped_by, strsignal(r.stopped_by),
                static_cast<unsigned long long>(r.cases), static_cast<unsigned long long>(o.cases));
  if (!r.timeline.empty()) print_edges(r, o.guided ? fuzz::corpus_dir(o) : "");
  if (r.findings.empty()) {
    std::printf(o.against.empty() ? "  nothing found\n" : "  nothing found: the images did the same\n");
    return r.stopped_by != 0 ? 128 + r.stopped_by : 0;
  }
  print_findings(r.findings);
  return 1;
}

int main(int argc, char** argv) {
  fuzz::CampaignOptions o;
  o.sim_program = next_to_program("bridgeterm-sim");
  o.fuzz_program = next_to_program("bridgeterm-fuzz");
  o.image = next_to_program("../firmware/bridgeterm.elf");
  o.progress = stderr;
  CommandLine line;
  CLI::App cli("", "bridgeterm-fuzz");
  cli.formatter(std::make_shared<app::HelpFormat>());
  cli.description(kDescription);
  cli.footer(kFooter);
  app::add_help_and_version(cli, "bridgeterm-fuzz " BRIDGETERM_VERSION " (console fuzzer of the simulated board)");
  declare_options(cli, o, line);
  if (const std::optional<int> done = app::parse_command_line(cli, argc, argv)) return *done;
  if (!line.merge_dirs.empty()) return merge(line.merge_dirs, o.out_dir);
  if (!line.image.empty()) o.image = line.image;
  if (!line.shard.empty()) std::sscanf(line.shard.c_str(), "%u/%u", &o.shard, &o.shards);
  o.seed = line.seed
               ? *line.seed
               : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1'000'000'007u;

  if (!line.replay.empty()) {
    fuzz::Case c;
    std::string error;
    if (!fuzz::read_case_file(line.replay, &c, &error)) {
      std::fprintf(stderr, "bridgeterm-fuzz: %s\n", error.c_str());
      return 2;
    }
    std::printf("%s: ", line.replay.c_str());
    print_case(c);
    return show_case(o, c);
  }
  if (line.show) {
    std::printf("case %llu of seed %llu: ", static_cast<unsigned long long>(*line.show),
                static_cast<unsigned long long>(o.seed));
    const fuzz::Case c = fuzz::generate(o.seed, *line.show);
    print_case(c);
    return show_case(o, c);
  }

  if (!o.coverage.empty()) {
    sim::ImageCoverage covered;
    std::string error;
    if (!covered.load(o.image, &error) || !sim::check_coverage_file(o.coverage, covered, &error)) {
      std::fprintf(stderr, "bridgeterm-fuzz: %s\n", error.c_str());
      return 2;
    }
  }
  return run_and_report(o);
}
