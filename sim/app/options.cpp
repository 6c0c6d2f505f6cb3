// The command line, declared once with CLI11: each option with its group,
// value name, check and help; the help text is made from the declarations.
// The checks give the program's own one-line messages, and a mistyped
// option gets a suggestion.
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/regular_file.h"
#include "base/trace.h"
#include "board/board_types.h"
#include "cli/cli_help.h"
#include "cli/duration.h"

namespace app {

namespace {

constexpr const char* kDescription =
    "Runs a firmware image on the simulated VEK1302 board, with two TDB4718 bridge devices on its SPI bus, and "
    "connects its serial console (115200 baud, 8N1). Without IMAGE it runs ../firmware/bridgeterm.elf next to the "
    "program.";

// This is plain text for the help's footer, not built from the exit constants, so a changed status
// has to be changed here by hand as well.
constexpr const char* kExitStatus =
    "Exit status: 0 after a normal end (--run-for, end of the scripted or piped input, Ctrl-], or SIGINT, SIGTERM or "
    "SIGHUP ending a console session); 1 when a check failed or no prompt came; 2 for a usage error or an image that "
    "cannot be loaded, or an output that is an input or another output; 3 when the firmware stopped in a fault or "
    "in an exception handler's endless loop; 4 when an output (stdout, the trace, the waveform, the report) could "
    "not be written, the reason on stderr, and the run had not failed otherwise; 128 + N when signal N cut a "
    "scripted run short. Scenarios: 0 all passed, 1 a step failed, 2 a file has a mistake (FILE:LINE:COLUMN, "
    "nothing runs), 3 the firmware stopped in a fault, 4 an output could not be written.";

// Shared by the help of --trace and the error of parse_trace_list(). The parser itself asks
// sim::trace_cat_from_name(), so a new category has to be added here too, or messages leave it
// out. "all" is no category and is appended at each use.
constexpr const char* kTraceNames = "pin, spi, uart, pwm, bridge, fault, exc, mmio, guest";

// --- values ----------------------------------------------------------------------

bool parse_byte_hex(std::string_view text, uint8_t* out) {
  // The prefix goes only when something follows it: "0x" alone keeps both characters and fails at
  // the 'x' below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // With at most two digits left the value cannot pass 255, so the cast at the end loses nothing.
  // "0x1F" is taken as "1F"; "123" is refused.
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // "D3" gives 13 after the first digit, then 13 * 16 + 3 = 211.
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = static_cast<uint8_t>(v);
  return true;
}

// Collects the bits in `m` and merges them into `*mask` only after the last name, so a list with
// one unknown name changes nothing. Merging with OR lets repeated --trace options add up: "spi"
// and then "uart" trace both.
bool parse_trace_list(std::string_view list, uint32_t* mask, std::string* error) {
  uint32_t m = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view name =
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (name == "all") {
      // One bit per category, all those below Count: a Count of 9 would give 0x1FF. Overwriting
      // `m` loses nothing, since bits set by earlier names are among these. The shift needs Count
      // to stay below the 32 bits of the mask.
      m = (1u << static_cast<unsigned>(sim::TraceCat::Count)) - 1;
    } else if (const auto c = sim::trace_cat_from_name(name)) {
      m = m | (1u << static_cast<unsigned>(*c));
    } else {
      *error = "unknown trace category '" + std::string(name) + "' (" + kTraceNames + ", all)";
      return false;
    }
    // This test has to come before the step forward: npos + 1 wraps to 0, and the loop would start
    // over at the first name without end.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *mask = *mask | m;
  return true;
}

// A TCP port, 0 to 65535, as decimal digits.
std::optional<int> parse_port(const std::string& p) {
  // The length and digit tests run before std::stoi, which would otherwise accept signs and
  // leading spaces and throw on a number too long for an int. Five digits fit: "99999" is
  // converted and then refused as above 65535. Leading zeros pass, so "00080" is port 80.
  if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(p) > 65535)
    return std::nullopt;
  return std::stoi(p);
}

// "BP,WP": two counts from 0 to kMaxPoints.
constexpr unsigned kMaxPoints = 256;
// Splits at the first comma, so a second one falls into the WP part and fails its digit test:
// "8,4" is taken, "8,4,2" is not. Both counts are read before any option is stored; a wrong value
// leaves `o` as it was.
bool parse_points(std::string_view v, Options& o) {
  const size_t comma = v.find(',');
  if (comma == std::string_view::npos) return false;
  auto count = [](std::string_view t) -> std::optional<unsigned> {
    if (t.empty() || t.size() > 3 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // Three digits at most reach the conversion, so it cannot overflow; 257 to 999 get through it
    // and are refused by the limit on the next line.
    const unsigned n = static_cast<unsigned>(std::stoul(std::string(t)));
    return n <= kMaxPoints ? std::optional(n) : std::nullopt;
  };
  const auto bp = count(v.substr(0, comma)), wp = count(v.substr(comma + 1));
  if (!bp || !wp) return false;
  o.gdb_breakpoints = *bp;
  o.gdb_watchpoints = *wp;
  // The counts alone cannot tell a given option from the defaults; parse_options() needs this to
  // refuse --gdb-hw-points without --gdb.
  o.gdb_points_given = true;
  return true;
}

bool parse_console(std::string_view v, Options& o, std::string* error) {
  // Tells an explicit "--console stdio" from no --console at all, which `o.console` cannot, both
  // being Stdio.
  o.console_given = true;
  if (v == "stdio") {
    o.console = ConsoleKind::Stdio;
    return true;
  }
  // "pty:" has four characters, so a size of exactly 4 means the colon came without a path. Plain
  // "pty" is shorter and needs none.
  if (v == "pty" || v.starts_with("pty:")) {
    if (v.size() == 4) {
      *error = "--console pty: needs a path for the link";
      return false;
    }
    o.console = ConsoleKind::Pty;
    // Plain "pty" stores an empty link, which also clears the one of an earlier --console
    // pty:LINK: the last --console on the line decides.
    o.pty_link = v.size() > 4 ? std::string(v.substr(4)) : std::string();
    return true;
  }
  if (v.starts_with("tcp:")) {
    const std::string p(v.substr(4));
    const std::optional<int> port = parse_port(p);
    if (!port) {
      *error = "--console tcp:PORT needs a port number from 0 to 65535, not '" + p + "'";
      return false;
    }
    o.console = ConsoleKind::Tcp;
    o.tcp_port = *port;
    return true;
  }
  *error = "--console takes stdio, pty, pty:LINK or tcp:PORT, not '" + std::string(v) + "'";
  return false;
}

// A file of --input-file: a regular file (a FIFO or a device is refused,
// as piped stdin is the way to type a stream) of at most kMostInput bytes.
bool read_file(const std::string& path, std::string* out, std::string* error) {
  // Read into a string of its own first, so that a failure adds no partial text to the script. The
  // size limit holds for each file by itself, not for the script put together from several.
  std::string bytes;
  if (!sim::read_regular_file(path, "a file of input (a stream is typed from stdin)", kMostInput, &bytes, error))
    return false;
  *out += bytes;
  return true;
}

// --- the command line ------------------------------------------------------------------
// Each option's value is checked and stored by one function, which returns
// the whole message when the value is wrong, option name first; CLI11 puts
// the name and ": " in front of it, which reworded() takes off again.  They
// run as each option is parsed, so that repeated options (--input and
// --input-file, --realtime and --no-realtime) act in command-line order.

using Store = std::function<std::string(const std::string&)>;

// A time in seconds or milliseconds (`unit` picoseconds), read exactly into
// the board's clock and refused outside what the clock holds.
Store time_value(std::string name, std::string what, sim::Time unit, bool above_zero,
                 std::function<void(sim::Time)> into) {
  // The closure runs only when the command line is parsed, long after this function returned, so
  // it copies the name, the wording and `into`. What `into` itself refers to has to live until
  // then.
  return [=](const std::string& v) -> std::string {
    DurationError e{};
    const std::optional<sim::Time> t = parse_duration(v, unit, &e);
    const std::string given = ", not '" + v + "'";
    // Each kind of failure gets its own wording, with the limits formatted in the option's unit.
    // The lowest time is 1 picosecond; "0 or " stands before it only where zero is allowed.
    if (!t) {
      switch (e) {
        case DurationError::NotDecimal: return name + " needs " + what + given;
        case DurationError::TooLong:
          return name + " needs " + what + " of at most " + format_duration(kLongestTime, unit) +
                 " (the longest time the simulated clock holds)" + given;
        case DurationError::BelowResolution:
          return name + " needs " + what + " of " + (above_zero ? "" : "0 or ") + "at least " +
                 format_duration(1, unit) + " (the simulated clock counts whole picoseconds)" + given;
      }
    }
    // Zero parses without error, so it needs its own refusal where it makes no sense. For
    // --run-for, TimeLimit would find `now >= end_` at time 0 and end the run before its first
    // slice.
    if (above_zero && *t == 0) return name + " needs a time above 0";
    into(*t);
    return {};
  };
}

// `into` points at a member of the Options being filled, so that object must stay in place from
// declare() until parsing is done. The optional stays empty until the option is given, which lets
// parse_options() tell 00 from no value.
Store hex_byte_value(std::string name, std::optional<uint8_t>* into) {
  return [=](const std::string& v) -> std::string {
    uint8_t b = 0;
    if (!parse_byte_hex(v, &b)) return name + " needs a byte in hex (00 to FF), not '" + v + "'";
    *into = b;
    // For CLI11 an empty string from a validator means the value is accepted; text of any kind is
    // an error.
    return {};
  };
}

// A text with C escapes; empty ones only with `allow_empty` (--input).
Store text_value(std::string name, bool allow_empty, std::function<void(std::string)> into) {
  // The text is tested for emptiness after the escapes are resolved, so what counts is the text
  // that would be typed or looked for, not what stood on the command line.
  return [=](const std::string& v) -> std::string {
    std::string t, error;
    if (!unescape(v, &t, &error)) return name + ": " + error;
    if (t.empty() && !allow_empty) return name + " needs a text that is not empty";
    into(std::move(t));
    return {};
  };
}

// A file name, never empty and never a word that looks like an option (a
// value forgotten); `store` returns the message when the file is unusable.
Store file_value(std::string name, std::function<std::string(const std::string&)> store) {
  // The name is checked first, so `store` does not run for a refused one: --input-file then
  // neither opens a file nor marks the session as scripted.
  return [=](const std::string& v) -> std::string {
    if (std::string e = file_name_error(name, v); !e.empty()) return e;
    return store(v);
  };
}

// Turns a parser that returns bool and an error text into a Store. The parser has to fill in the
// text whenever it returns false: an empty one would pass as success.
Store with_error(std::function<bool(const std::string&, std::string*)> parse) {
  return [=](const std::string& v) {
    std::string error;
    return parse(v, &error) ? std::string() : error;
  };
}

// Set while parsing and looked at by parse_options() afterwards. Help and version do not stop the
// parse, so a wrong value elsewhere on the line is reported in their place.
struct Wanted {
  bool help = false;
  bool version = false;
};

// Declares every option, storing into `o` as the options are parsed.
void declare(CLI::App& cli, Options& o, Wanted& w) {
  // An untouched set of defaults from which the help takes most of its default values, so that a
  // changed default in Options shows up in the text by itself.
  const Options d;
  cli.formatter(std::make_shared<HelpFormat>());
  // Without a name this removes CLI11's own help flag, which would end the parse with an
  // exception. The -h,--help declared below only sets `w.help`.
  cli.set_help_flag();
  // Unknown words then collect in remaining() instead of making the parse throw, so that
  // parse_options() can word the message itself and add a suggestion.
  cli.allow_extras();
  cli.description(kDescription);
  cli.footer(kExitStatus);
  // CLI11 otherwise refuses an option that takes one value and is given twice. The defaults are
  // copied into an option when it is added, so this has to stand before the declarations.
  cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Both helpers below capture this by reference and read it when called: each assignment sets the
  // help heading for the declarations after it, up to the next assignment.
  const char* group = "";
  // The option is bound to no variable. Its validator calls `store`, which checks the value and
  // puts it into the Options, and a non-empty result makes CLI11 throw a ValidationError.
  // trigger_on_parse() makes this happen at each occurrence, not once at the end. `store` is
  // copied, as it has to outlive declare().
  auto value = [&](const std::string& name, const char* type, const std::string& help, Store store) {
    cli.add_option(name, help)
        ->group(group)
        ->type_name(type)
        ->trigger_on_parse()
        ->transform(CLI::Validator([store](std::string& v) { return store(v); }, "", type));
  };
  // `set` also runs at the moment the flag is met, so of two opposite flags the later one stands.
  auto flag = [&](const std::string& name, const std::string& help, std::function<void()> set) {
    cli.add_flag_callback(name, std::move(set), help)->group(group)->trigger_on_parse();
  };

  group = "Console";
  value("--console", "stdio|pty[:LINK]|tcp:PORT",
        "where the console goes (default stdio).\n"
        "stdio: a terminal goes into raw mode; Ctrl-] ends.\n"
        "pty: prints the path of a pseudo-terminal for picocom, minicom or screen; LINK: also a symbolic link to "
        "it; the board starts when a terminal program first opens it, and input from a terminal side in echo mode "
        "is ignored.\n"
        "tcp: listens on 127.0.0.1:PORT for one client at a time (a second one is told the console is busy); the "
        "board starts when the first one connects; a client that shuts down its sending side (nc -N) gets its "
        "answers before the console hangs up (PORT 0 picks a free port and prints it).\n"
        "Keys typed before the banner's prompt wait for it; at most 64 KB of keys wait for the board.",
        with_error([&o](const std::string& v, std::string* e) { return parse_console(v, o, e); }));

  group = "Board view";
  value("--web", "PORT",
        "serve the board in a browser on http://127.0.0.1:PORT/ (0 picks a free port; the address is printed): the "
        "console, both bridges, the devices' diagnosis with failures to latch, the signals and the run controls.\n"
        "Without --console or input the page holds the console; with them the page watches it.",
        [&o](const std::string& v) -> std::string {
          // A refused port leaves the optional empty, so the same field serves as result and as
          // test. Port 0 is a value like any other here: what is tested is presence, not the
          // number.
          o.web_port = parse_port(v);
          return o.web_port ? std::string() : "--web needs a port number from 0 to 65535, not '" + v + "'";
        });

  group = "Input, typed like a person";
  value("--input", "TEXT", "type TEXT (C escapes \\r \\n \\b \\xHH ...); repeatable",
        text_value("--input", true, [&o](std::string t) {
          // Appended, not replaced: "--input a --input-file f --input b" types a, the contents of
          // f, then b, as one script.
          o.script += t;
          // Kept apart from the script's text, since --input "" types nothing and yet makes the
          // session a scripted one; the checks of combinations look at this flag.
          o.have_script = true;
        }));
  value("--input-file", "FILE", "type the contents of FILE; repeatable\n(piped stdin is typed the same way)",
        file_value("--input-file", [&o](const std::string& v) {
          std::string e;
          o.have_script = true;
          o.input_files.push_back(v);
          // The returned bool can be dropped because `e` carries the outcome: read_file() leaves
          // it empty on success, and a message in it refuses the option.
          read_file(v, &o.script, &e);
          return e;
        }));
  value("--char-delay", "MS",
        "pause between characters (default " + format_duration(d.char_delay, sim::kPicosPerMilli) +
            "; 0: as fast as the console line carries)",
        time_value("--char-delay", "a delay in milliseconds", sim::kPicosPerMilli, false,
                   [&o](sim::Time t) { o.char_delay = t; }));
  flag("--no-wait-prompt",
       "send each line without waiting for the firmware's answer to the previous one to end in the prompt '>'",
       [&o] { o.wait_prompt = false; });
  value("--prompt-timeout", "S",
        "fail when no prompt comes within S simulated seconds of a line (default " +
            format_duration(d.prompt_timeout, sim::kPicosPerSecond) + "; 0: wait for ever)",
        time_value("--prompt-timeout", "a time in seconds", sim::kPicosPerSecond, false,
                   [&o](sim::Time t) { o.prompt_timeout = t; }));
  value("--linger", "MS",
        "simulated time to run on after the last line's answer (default " +
            format_duration(d.linger, sim::kPicosPerMilli) +
            "; with --no-wait-prompt, after the console's output last changed)",
        time_value("--linger", "a time in milliseconds", sim::kPicosPerMilli, false,
                   [&o](sim::Time t) { o.linger = t; }));
  flag("--no-wait-receiver",
       "send input at once, even before the firmware has set up its console receiver (such characters are lost)",
       [&o] { o.wait_receiver = false; });

  group = "Time";
  // The one time option that refuses 0; the others give zero a meaning, such as no pause or
  // waiting for ever.
  value("--run-for", "SECONDS", "stop after SECONDS of simulated time",
        time_value("--run-for", "a time in seconds", sim::kPicosPerSecond, true, [&o](sim::Time t) { o.run_for = t; }));
  // `o.realtime` has three states: empty when neither flag came, true or false when one did. Empty
  // leaves the choice to the kind of run.
  flag("--realtime",
       "pace simulated time to the wall clock (the default for an interactive console; scripted runs go flat out)",
       [&o] { o.realtime = true; });
  flag("--no-realtime", "run flat out even with an interactive console", [&o] { o.realtime = false; });

  group = "Observation";
  value("--trace", "LIST",
        std::string("one line per event on stderr, \"[seconds] CATEGORY: message\"; LIST is comma-separated from ") +
            kTraceNames + ", or all",
        with_error([&o](const std::string& v, std::string* e) { return parse_trace_list(v, &o.trace_mask, e); }));
  // Only the name is stored here. Whether --trace came too can be judged only after the whole line
  // is read, as the two may stand in either order; parse_options() does it.
  value("--trace-file", "FILE", "write the trace to FILE instead of stderr (goes with --trace)",
        file_value("--trace-file", [&o](const std::string& v) {
          o.trace_file = v;
          return std::string();
        }));
  value("--vcd", "FILE",
        "write a waveform of every used pin under its board name and of the bridge outputs (timescale 1 ns) for "
        "GTKWave, PulseView or sigrok-cli",
        file_value("--vcd", [&o](const std::string& v) {
          o.vcd_file = v;
          return std::string();
        }));
  value("--coverage", "FILE",
        "merge an lcov tracefile of the firmware's lines, functions and branches that ran into FILE (made when "
        "missing; genhtml makes a report of it); the image needs debug information, and a FILE of another image is "
        "refused",
        file_value("--coverage", [&o](const std::string& v) {
          o.coverage_file = v;
          return std::string();
        }));
  value("--profile", "FILE",
        "write where the firmware's cycles went, by call stack: collapsed stacks for FILE.folded (flamegraph.pl, "
        "speedscope), else callgrind's format (kcachegrind, callgrind_annotate)",
        file_value("--profile", [&o](const std::string& v) {
          o.profile_file = v;
          return std::string();
        }));
  value("--profile-format", "folded|callgrind", "the format of --profile FILE, whatever its name",
        [&o](const std::string& v) -> std::string {
          // Only these two names get through, and code_report_files() later hands the stored one
          // to sim::profile_format_named(). A format added here has to be known there as well.
          if (v != "folded" && v != "callgrind") return "--profile-format takes folded or callgrind, not '" + v + "'";
          o.profile_format = v;
          return {};
        });
  flag("--stats", "print simulated time, core cycles, instructions, wall time, stack and heap use and faults at exit",
       [&o] { o.stats = true; });

  group = "Board";
  // Channels count from 1 in the option names and from 0 in the arrays. The address of the element
  // is taken now, while declaring, so the closure does not depend on `ch` after the loop.
  for (int ch = 1; ch <= 2; ++ch)
    value("--bridge" + std::to_string(ch) + "-diag", "HEX",
          "diagnosis bits that channel " + std::to_string(ch) +
              "'s device reports until a reset-diagnosis frame (e.g. D3: under-voltage)",
          hex_byte_value("--bridge" + std::to_string(ch) + "-diag", &o.bridge_diag[ch - 1]));
  for (int ch = 1; ch <= 2; ++ch) {
    // Holds two hex digits and the terminator; the text is copied into the help string, so the
    // buffer may go at the end of each round. The byte comes from BoardOptions, so the help
    // follows the board's own default.
    char rev[8];
    std::snprintf(rev, sizeof rev, "%02X", sim::BoardOptions{}.bridge_rev[ch - 1]);
    value("--bridge" + std::to_string(ch) + "-rev", "HEX",
          "revision byte of channel " + std::to_string(ch) + "'s device (default " + rev + ")",
          hex_byte_value("--bridge" + std::to_string(ch) + "-rev", &o.bridge_rev[ch - 1]));
  }
  flag("--no-bridges", "no devices on the SPI bus: the data line floats high", [&o] { o.bridges = false; });

  group = "Debugging";
  value("--gdb", "PORT",
        "serve the GDB remote protocol on 127.0.0.1:PORT for gdb-multiarch (PORT 0 picks a free port and prints "
        "it); with a debugger attached a fault stops the core",
        [&o](const std::string& v) -> std::string {
          o.gdb_port = parse_port(v);
          if (!o.gdb_port) return "--gdb needs a port number from 0 to 65535, not '" + v + "'";
          return {};
        });
  flag("--gdb-wait", "hold the core at the reset vector until a debugger attaches (with --gdb)",
       [&o] { o.gdb_wait = true; });
  value("--gdb-hw-points", "BP,WP",
        "hardware breakpoints and watchpoints the GDB server offers (with --gdb; default 4,2, the Cortex-M0's "
        "comparators); a breakpoint in flash takes one, as it does on the chip",
        [&o](const std::string& v) -> std::string {
          // parse_points() returns no reason, so one message covers a missing comma, a non-digit
          // and a count above the limit. The default of 4,2 in the help is plain text and does not
          // follow Options.
          if (!parse_points(v, o))
            return "--gdb-hw-points needs two counts from 0 to " + std::to_string(kMaxPoints) +
                   ", as BP,WP (e.g. 8,4), not '" + v + "'";
          return {};
        });

  group = "Checks, for scripted runs";
  // Every --expect is an entry of its own, unlike --input, whose texts run together. An empty text
  // is refused because it would be found in any output and check nothing.
  value("--expect", "TEXT",
        "fail unless the console prints TEXT; repeatable. The run ends as soon as every TEXT came and all input is "
        "typed; a failure shows the console's last 200 bytes",
        text_value("--expect", false, [&o](std::string t) { o.expect.push_back(std::move(t)); }));
  // Empty is refused here for the opposite reason: such a text would match at once and fail every
  // run.
  value("--fail-text", "TEXT", "fail as soon as the console prints TEXT; repeatable",
        text_value("--fail-text", false, [&o](std::string t) { o.fail_text.push_back(std::move(t)); }));
  flag("--expect-wait", "run on to the end of the input and --linger (or --run-for) even when every --expect text came",
       [&o] { o.expect_wait = true; });

  group = "Scenarios";
  value("--scenario", "FILE",
        "play the scenario file FILE (YAML: board settings, typed lines, waits, injected failures, checks of the "
        "bridges, pins, frames and PWM); repeatable, each on a fresh board, one report line per step on stdout",
        file_value("--scenario", [&o](const std::string& v) {
          o.scenarios.push_back(v);
          return std::string();
        }));
  value("--junit", "FILE", "write a JUnit XML report of the scenarios to FILE",
        file_value("--junit", [&o](const std::string& v) {
          o.junit_file = v;
          return std::string();
        }));

  group = "Time travel";
  value("--record", "FILE",
        "write the session to FILE as it goes (JSON lines: every input with its simulated time, flushed at once), "
        "for --replay",
        file_value("--record", [&o](const std::string& v) {
          o.record_file = v;
          return std::string();
        }));
  value("--replay", "FILE",
        "make the recorded session of FILE again on the same image and board: the same console, pins, bridges and "
        "instruction counts (refused for another image or board unless --force); goes with --web, --gdb, "
        "--realtime",
        file_value("--replay", [&o](const std::string& v) {
          o.replay_file = v;
          return std::string();
        }));
  flag("--force", "replay even another image or board, and name the first place where the run differs",
       [&o] { o.force = true; });
  value("--to-scenario", "FILE",
        "with --replay: write the recorded session as a scenario file (its inputs at their times and what the "
        "console printed) instead of showing it",
        file_value("--to-scenario", [&o](const std::string& v) {
          o.to_scenario = v;
          return std::string();
        }));
  value("--snapshot", "FILE",
        "start the board from a snapshot file (monitor snapshot save makes one) instead of power-on: refused when "
        "it is another image's, damaged or cut short",
        file_value("--snapshot", [&o](const std::string& v) {
          o.snapshot_file = v;
          return std::string();
        }));
  value("--history-budget", "MB",
        "memory for the snapshots that going back in time starts from, with --gdb or --web (default " +
            std::to_string(d.history_budget >> 20) + "; older ones are thinned out first)",
        [&o](const std::string& v) -> std::string {
          // Digits are tested before std::stoul sees the value, and seven of them at most keep it
          // in range and set the upper limit of 9999999.
          const bool digits = !v.empty() && v.size() <= 7 &&
                              std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
          if (!digits || std::stoul(v) < 1)
            return "--history-budget needs megabytes from 1 to 9999999, not '" + v + "'";
          // Megabytes become bytes: 64 is stored as 64 * 1048576 = 67108864. The help shifts the
          // default the other way to show it in megabytes.
          o.history_budget = static_cast<size_t>(std::stoul(v)) << 20;
          return {};
        });

  group = "Other";
  flag("-h,--help", "show this text", [&w] { w.help = true; });
  flag("-V,--version", "show the version", [&w] { w.version = true; });

  // A single name, so the TakeAll set above is overridden. A second image on the line ends up
  // among the extras, where parse_options() names both.
  cli.add_option("image", o.image)->type_name("IMAGE.elf")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// "--name=VALUE" for a flag: CLI11 would take the value as the flag's.
std::string flag_with_value(const CLI::App& cli, int argc, char** argv) {
  // Reads the raw arguments, since after parsing the value would already be taken for the flag's
  // own. "--stats=1" gives "--stats takes no value", while "--linger=5" passes.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // After "--" the words are no longer options, so "=" in a file name there is of no concern.
    if (a == "--") break;
    const size_t eq = a.find('=');
    if (!a.starts_with("--") || eq == std::string_view::npos) continue;
    const std::string name(a.substr(0, eq));
    // An expected maximum of 0 values marks a flag. Unknown names give a null pointer and pass;
    // they are reported later, among the extras.
    if (const CLI::Option* opt = cli.get_option_no_throw(name); opt && opt->get_expected_max() == 0)
      return name + " takes no value";
  }
  return {};
}

// The message of a CLI11 error, in the program's words.
std::string reworded(const CLI::ParseError& e) {
  // Only the first ": " is used, so colons further on in a message survive. For a missing value
  // just the option's name before it is kept.
  std::string what = e.what();
  const size_t colon = what.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos)
    return what.substr(0, colon) + " needs a value";
  // A Store's message already begins with the option, so "--web: --web needs a port number..."
  // loses its first "--web: ". Errors of other kinds pass through unchanged.
  if (dynamic_cast<const CLI::ValidationError*>(&e) && colon != std::string::npos) return what.substr(colon + 2);
  return what;
}

// The options a scenario run would otherwise leave unused: how a console
// session types and waits (a scenario's steps say that), and a debugger,
// the board view or the wall clock (a scenario plays flat out on a board
// of its own).  Empty when none is given.
std::string not_with_scenarios(const CLI::App& cli, const Options& o) {
  if (o.scenarios.empty()) return {};
  const std::string go = " (--trace, --trace-file, --stats, --junit, --coverage and --profile do)";
  // cli.count() is asked, not the stored values: these options have defaults, and one given with
  // its default value would otherwise slip through. The first match in the order of this list is
  // the one reported.
  for (const char* name :
       {"--char-delay", "--no-wait-prompt", "--prompt-timeout", "--linger", "--no-wait-receiver", "--expect-wait"})
    if (cli.count(name) > 0)
      return std::string(name) +
             " does not go with --scenario: a scenario types and waits as its steps and its char-delay say" + go;
  for (const char* name : {"--gdb", "--gdb-wait", "--web"})
    if (cli.count(name) > 0)
      return std::string(name) +
             " does not go with --scenario: scenarios play flat out on boards of their own, with no debugger or "
             "board view" +
             go;
  // Only an explicit --realtime is refused. --no-realtime asks for what a scenario does anyway and
  // passes, as does giving neither.
  if (o.realtime.value_or(false))
    return "--realtime does not go with --scenario: scenarios play flat out, in simulated time" + go;
  return {};
}

}  // namespace

// The format is translated only when one was named; otherwise `f.profile_format` keeps its own
// default. The name is expected to have passed the check of --profile-format.
CodeReportFiles code_report_files(const Options& o) {
  CodeReportFiles f;
  f.coverage = o.coverage_file;
  f.profile = o.profile_file;
  if (!o.profile_format.empty()) f.profile_format = sim::profile_format_named(o.profile_format);
  return f;
}

// Declares everything again on a throw-away Options and parses nothing. Because it goes through
// the same declare() as the parser, help and accepted options cannot drift apart.
std::string usage_text() {
  CLI::App cli("", "bridgeterm-sim");
  Options o;
  Wanted w;
  declare(cli, o, w);
  return cli.help();
}

std::string version_text() {
  return std::string("bridgeterm-sim ") + BRIDGETERM_SIM_VERSION +
         " (simulated VEK1302 board with two TDB4718 bridge devices)\n";
}

// Parses first and checks combinations afterwards, since options may come in any order. `o` is
// filled along the way and stays partly filled on an error, so only ParseResult::Run makes it fit
// for use; `*error` is set only with ParseResult::Error. The checks stop at the first conflict, so
// their order decides which message is shown.
ParseResult parse_options(int argc, char** argv, Options& o, std::string* error) {
  CLI::App cli("", "bridgeterm-sim");
  Wanted w;
  declare(cli, o, w);
  if (std::string e = flag_with_value(cli, argc, argv); !e.empty()) {
    *error = e;
    return ParseResult::Error;
  }
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *error = reworded(e);
    return ParseResult::Error;
  }
  // Asked before the extras and the combinations, so "--help" together with an unknown option
  // still shows the help.
  if (w.help) return ParseResult::Help;
  if (w.version) return ParseResult::Version;
  for (const std::string& extra : cli.remaining()) {
    if (extra == "--") continue;
    // A lone "-" is not an option and counts as a second image name.
    if (extra.size() > 1 && extra[0] == '-') {
      // Cuts off a value so that "--lingr=5" is looked up and reported as "--lingr". Without "="
      // find() returns npos and the whole word stays.
      const std::string name = extra.substr(0, extra.find('='));
      const std::string meant = suggestion(cli, name);
      *error = "unknown option " + name + (meant.empty() ? "" : " (did you mean " + meant + "?)");
    } else {
      *error = "more than one image given ('" + o.image + "' and '" + extra + "')";
    }
    return ParseResult::Error;
  }
  // These test whether a value was given, not what it is: "--bridge1-diag 00" conflicts with
  // --no-bridges too.
  if (!o.bridges && (o.bridge_diag[0] || o.bridge_diag[1] || o.bridge_rev[0] || o.bridge_rev[1])) {
    *error = "--no-bridges leaves no device to give a diagnosis or revision";
    return ParseResult::Error;
  }
  // The count tells an image given as "" from none at all; without this an empty argument would
  // look the same as leaving the image out.
  if (cli.get_option("image")->count() > 0 && o.image.empty()) {
    *error = "the image needs a file name, not an empty one";
    return ParseResult::Error;
  }
  // Every list that parse_trace_list() accepts sets at least one bit, so a mask of 0 means that no
  // --trace came.
  if (!o.trace_file.empty() && o.trace_mask == 0) {
    *error = "--trace-file FILE goes with --trace LIST, which says what to write";
    return ParseResult::Error;
  }
  if (!o.profile_format.empty() && o.profile_file.empty()) {
    *error = "--profile-format says how --profile FILE is written: it goes with --profile";
    return ParseResult::Error;
  }
  if (!o.junit_file.empty() && o.scenarios.empty()) {
    *error = "--junit reports scenarios: it goes with --scenario";
    return ParseResult::Error;
  }
  // These fields are empty or at a known default unless their option was given, so the stored
  // values can be tested. The console is compared by kind, which lets an explicit "--console
  // stdio" pass. Options with defaults of their own are left to not_with_scenarios().
  if (!o.scenarios.empty() && (o.have_script || !o.expect.empty() || !o.fail_text.empty() || !o.vcd_file.empty() ||
                               o.run_for || o.console != ConsoleKind::Stdio || !o.bridges || o.bridge_diag[0] ||
                               o.bridge_diag[1] || o.bridge_rev[0] || o.bridge_rev[1])) {
    *error =
        "--scenario takes its input, checks, waveform and board settings from the file "
        "(--trace, --trace-file, --stats, --junit, --coverage and --profile go with it)";
    return ParseResult::Error;
  }
  if (std::string e = not_with_scenarios(cli, o); !e.empty()) {
    *error = e;
    return ParseResult::Error;
  }
  if (!o.replay_file.empty()) {
    // Names the first conflict in this order, or stays null when there is none: with both --input
    // and --run-for the message speaks of --input.
    const char* taken = !o.scenarios.empty()                        ? "--scenario"
                        : o.have_script                             ? "--input and --input-file"
                        : !o.expect.empty() || !o.fail_text.empty() ? "--expect and --fail-text"
                        : o.run_for                                 ? "--run-for"
                        : o.bridge_diag[0] || o.bridge_diag[1]      ? "--bridge1-diag and --bridge2-diag"
                        : !o.record_file.empty()                    ? "--record"
                        : !o.snapshot_file.empty()                  ? "--snapshot"
                        : o.console != ConsoleKind::Stdio           ? "--console"
                                                                    : nullptr;
    if (taken) {
      *error = std::string("--replay takes the session from the recording: it does not go with ") + taken;
      return ParseResult::Error;
    }
    if (!o.to_scenario.empty() && (o.web_port || o.gdb_port)) {
      *error = "--to-scenario writes a file and shows nothing: it does not go with --web or --gdb";
      return ParseResult::Error;
    }
  } else if (o.force || !o.to_scenario.empty()) {
    *error = std::string(o.force ? "--force" : "--to-scenario") + " goes with --replay FILE";
    return ParseResult::Error;
  }
  // With --replay, both --record and --scenario were refused above, so this concerns runs without
  // a replay.
  if (!o.record_file.empty() && !o.scenarios.empty()) {
    *error = "--record writes a session; a scenario is a file already";
    return ParseResult::Error;
  }
  if (o.gdb_wait && !o.gdb_port) {
    *error = "--gdb-wait needs --gdb PORT";
    return ParseResult::Error;
  }
  if (o.gdb_points_given && !o.gdb_port) {
    *error = "--gdb-hw-points needs --gdb PORT";
    return ParseResult::Error;
  }
  // Only input named on the command line sets `have_script` here; a piped stdin does not show at
  // this point.
  if (o.console != ConsoleKind::Stdio && o.have_script) {
    *error = "scripted input (--input, --input-file) goes with --console stdio only";
    return ParseResult::Error;
  }
  // From here main() picks the kind of run. A set `to_scenario` implies a replay file and no
  // scenarios, both checked above, so its tests cannot compete with each other.
  return ParseResult::Run;
}

}  // namespace app
