// bridgeterm-fuzz: fuzzes the firmware's console on the simulated board.
//
//   bridgeterm-fuzz [--cases N] [--seed S] [--jobs J] [--time S] [--out DIR]
//                   [--sim PROGRAM] [--show INDEX] [IMAGE.elf]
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

#include "campaign.h"
#include "case_runner.h"
#include "cli/cli_help.h"
#include "cli/escapes.h"
#include "shell_console.h"

namespace {

constexpr const char* kDescription =
    "Fuzzes the firmware's console on the simulated board: boots the image once, keeps a snapshot where typing "
    "starts and, for each case, restores it and types a generated input (command words, numbers at and past "
    "their limits, spaces, CR, LF, CRLF, the bytes 0x00, 0x08, 0x7F and 0xFF, lines longer than the line buffer, "
    "bursts faster than the firmware's tick, type-ahead, failures and revisions of the bridge devices, no "
    "devices). Every case is checked for a HardFault, a lock-up or a handler's endless loop, an answer that does "
    "not end in the prompt within its command's worst case, typed characters never taken, an echo or answer that "
    "the shell may not print, the stack reaching the bottom of its section, and a changed vector word or veneer. "
    "Each finding is minimised and written to DIR as NAME.input (for bridgeterm-sim --input-file) and NAME.txt "
    "(what was found and the command line that replays it). Without IMAGE it fuzzes ../firmware/bridgeterm.elf "
    "next to the program.";

constexpr const char* kFooter =
    "Ctrl-C (or SIGTERM, SIGHUP) ends the campaign after the cases under way, with the findings and the summary "
    "of the cases that ran; a second Ctrl-C ends it at once. "
    "Exit status: 0 when no case found anything, 1 when one did, 2 for a usage error or an image that cannot be "
    "booted, 128 + N when signal N ended the campaign early and nothing was found. Case INDEX of seed S is the same "
    "whatever --jobs says, so --seed S --show INDEX looks at one again.";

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

std::string next_to_program(const std::string& relative) {
  char exe[4096];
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

void print_case(uint64_t seed, uint64_t index, const fuzz::Case& c) {
  std::printf("case %llu of seed %llu: \"%s\"\n  bridgeterm-sim options:", static_cast<unsigned long long>(index),
              static_cast<unsigned long long>(seed), app::escape(c.input).c_str());
  for (const std::string& o : fuzz::sim_options(c)) std::printf(" %s", o.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  fuzz::CampaignOptions o;
  o.sim_program = next_to_program("bridgeterm-sim");
  o.image = next_to_program("../firmware/bridgeterm.elf");
  o.progress = stderr;
  std::optional<uint64_t> seed, show;
  std::string image;

  CLI::App cli("", "bridgeterm-fuzz");
  cli.formatter(std::make_shared<app::HelpFormat>());
  cli.description(kDescription);
  cli.footer(kFooter);
  app::add_help_and_version(cli, "bridgeterm-fuzz " BRIDGETERM_VERSION " (console fuzzer of the simulated board)");
  cli.add_option("--cases", o.cases, "cases to run (default 10000)")
      ->type_name("N")
      ->check(whole("--cases", 1, UINT64_MAX >> 1));
  cli.add_option("--seed", seed, "seed of the cases (default: from the clock, printed)")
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
  cli.add_option("--out", o.out_dir, "where reproducers go (default fuzz-findings)")
      ->type_name("DIR")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(app::file_name("--out"));
  cli.add_option("--sim", o.sim_program, "bridgeterm-sim as the replay lines name it (default: next to this program)")
      ->type_name("PROGRAM")
      ->check(app::file_name("--sim"));
  cli.add_option("--show", show, "print case INDEX of the seed and what running it finds, and run nothing else")
      ->type_name("INDEX")
      ->check(whole("--show", 0, UINT64_MAX >> 1));
  cli.add_option("image", image)->type_name("IMAGE.elf");
  if (const std::optional<int> done = app::parse_command_line(cli, argc, argv)) return *done;
  if (!image.empty()) o.image = image;
  o.seed = seed ? *seed
                : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1'000'000'007u;

  if (show) {
    const fuzz::Case c = fuzz::generate(o.seed, *show);
    print_case(o.seed, *show, c);
    try {
      fuzz::CaseRunner runner(o.image);
      const fuzz::Outcome out = runner.run(c);
      std::printf("  console: \"%s\"\n", app::escape(out.console).c_str());
      if (out.lost_input)
        std::printf("  characters lost at the board (receive FIFO full)%s\n",
                    out.truncated ? ", a line end among them" : "");
      if (out.finding) {
        std::printf("  found: %s: %s\n", out.finding->kind.c_str(), out.finding->what.c_str());
        return 1;
      }
      std::printf("  nothing found\n");
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bridgeterm-fuzz: %s: %s\n", o.image.c_str(), e.what());
      return 2;
    }
  }

  catch_stop_signals();
  o.stop = &g_stop;
  std::fprintf(stderr, "bridgeterm-fuzz: seed %llu, %llu cases on %u job%s (--seed %llu repeats them)\n",
               static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.cases), o.jobs,
               o.jobs == 1 ? "" : "s", static_cast<unsigned long long>(o.seed));
  const fuzz::CampaignResult r = fuzz::run_campaign(o);
  if (!r.error.empty()) {
    std::fprintf(stderr, "bridgeterm-fuzz: %s: %s\n", o.image.c_str(), r.error.c_str());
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
  if (r.findings.empty()) {
    std::printf("  nothing found\n");
    return r.stopped_by != 0 ? 128 + r.stopped_by : 0;
  }
  std::printf("  %zu finding%s:\n", r.findings.size(), r.findings.size() == 1 ? "" : "s");
  for (const fuzz::FindingReport& f : r.findings) {
    std::printf("  %s: %s\n    first at case %llu, %llu cases in all; minimal input \"%s\"\n    %s\n    replay: %s\n",
                f.finding.kind.c_str(), f.finding.what.c_str(), static_cast<unsigned long long>(f.index),
                static_cast<unsigned long long>(f.count), app::escape(f.minimal.input).c_str(), f.report_file.c_str(),
                f.replay.c_str());
  }
  return 1;
}
