#include "options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "trace.h"

namespace app {

namespace {

constexpr const char* kUsage = R"(usage: bridgeterm-sim [OPTIONS] [IMAGE.elf]

Runs a firmware image on the simulated VEK1302 board, with two TDB4718 bridge
devices on its SPI bus, and connects its serial console (115200 baud, 8N1).
Without IMAGE it runs ../firmware/bridgeterm.elf next to the program.

Console:
  --console stdio|pty[:LINK]|tcp:PORT
                        where the console goes (default stdio).
                        stdio: a terminal goes into raw mode; Ctrl-] ends.
                        pty: prints the path of a pseudo-terminal for picocom,
                        minicom or screen; LINK: also a symbolic link to it.
                        tcp: listens on 127.0.0.1:PORT for one client at a
                        time; the board starts when the first one connects
                        (PORT 0 picks a free port and prints it).
                        Keys typed before the banner's prompt wait for it.
Board view:
  --web PORT            serve the board in a browser on http://127.0.0.1:PORT/
                        (0 picks a free port; the address is printed): the
                        console, both bridges, the devices' diagnosis with
                        failures to latch, the signals and the run controls.
                        Without --console or input the page holds the
                        console; with them the page watches it.
Input, typed like a person:
  --input TEXT          type TEXT (C escapes \r \n \b \xHH ...); repeatable
  --input-file FILE     type the contents of FILE; repeatable
                        (piped stdin is typed the same way)
  --char-delay MS       pause between characters (default 15; 0: as fast as
                        the console line carries)
  --no-wait-prompt      send each line without waiting for the firmware's
                        answer to the previous one to end in the prompt '>'
  --prompt-timeout S    fail when no prompt comes within S simulated seconds
                        of a line (default 10; 0: wait for ever)
  --linger MS           simulated time to run on after the last line's answer
                        (default 100)
Time:
  --run-for SECONDS     stop after SECONDS of simulated time
  --realtime            pace simulated time to the wall clock (the default for
                        an interactive console; scripted runs go flat out)
  --no-realtime         run flat out even with an interactive console
Observation:
  --trace LIST          one line per event on stderr, "[seconds] CATEGORY:
                        message"; LIST is comma-separated from pin, spi, uart,
                        pwm, bridge, fault, exc, mmio, guest, or all
  --trace-file FILE     write the trace to FILE instead of stderr
  --vcd FILE            write a waveform of every used pin under its board name
                        and of the bridge outputs (timescale 1 ns) for GTKWave,
                        PulseView or sigrok-cli
  --stats               print simulated time, core cycles, instructions, wall
                        time, stack and heap use and faults at exit
Board:
  --bridge1-diag HEX    diagnosis bits that channel 1's device reports until a
  --bridge2-diag HEX    reset-diagnosis frame (e.g. D3: under-voltage)
  --bridge1-rev HEX     revision byte of channel 1's device (default 21)
  --bridge2-rev HEX     revision byte of channel 2's device (default 21)
  --no-bridges          no devices on the SPI bus: the data line floats high
Checks, for scripted runs:
  --expect TEXT         fail unless the console prints TEXT; repeatable
  --fail-text TEXT      fail as soon as the console prints TEXT; repeatable
Other:
  -h, --help            show this text
  -V, --version         show the version

Exit status: 0 after a normal end (--run-for, end of the scripted or piped
input, Ctrl-], or SIGINT, SIGTERM or SIGHUP ending a console session); 1 when
a check failed or no prompt came; 2 for a usage error or an image that cannot
be loaded; 3 when the firmware stopped in a fault or in an exception
handler's endless loop; 128 + N when signal N cut a scripted run short.
)";

bool parse_number(std::string_view text, double* out) {
  const std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v) || v < 0) return false;
  *out = v;
  return true;
}

bool parse_byte_hex(std::string_view text, uint8_t* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return false;
  unsigned v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = static_cast<uint8_t>(v);
  return true;
}

bool parse_trace_list(std::string_view list, uint32_t* mask, std::string* error) {
  uint32_t m = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (name == "all") {
      m = (1u << static_cast<unsigned>(sim::TraceCat::Count)) - 1;
    } else if (const auto c = sim::trace_cat_from_name(name)) {
      m = m | (1u << static_cast<unsigned>(*c));
    } else {
      *error = "unknown trace category '" + std::string(name) +
               "' (pin, spi, uart, pwm, bridge, fault, exc, mmio, guest, all)";
      return false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *mask = *mask | m;
  return true;
}

bool parse_console(std::string_view v, Options& o, std::string* error) {
  if (v == "stdio") {
    o.console = ConsoleKind::Stdio;
    return true;
  }
  if (v == "pty" || v.starts_with("pty:")) {
    o.console = ConsoleKind::Pty;
    o.pty_link = v.size() > 4 ? std::string(v.substr(4)) : std::string();
    if (v.size() == 4) {
      *error = "--console pty: needs a path for the link";
      return false;
    }
    return true;
  }
  if (v.starts_with("tcp:")) {
    double port = 0;
    const std::string_view p = v.substr(4);
    if (!parse_number(p, &port) || port != std::floor(port) || port > 65535) {
      *error = "--console tcp:PORT needs a port number from 0 to 65535, not '" + std::string(p) + "'";
      return false;
    }
    o.console = ConsoleKind::Tcp;
    o.tcp_port = static_cast<int>(port);
    return true;
  }
  *error = "--console takes stdio, pty, pty:LINK or tcp:PORT, not '" + std::string(v) + "'";
  return false;
}

bool read_file(const std::string& path, std::string* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *out += ss.str();
  return true;
}

}  // namespace

std::string usage_text() { return kUsage; }

std::string version_text() {
  return std::string("bridgeterm-sim ") + BRIDGETERM_SIM_VERSION +
         " (simulated VEK1302 board with two TDB4718 bridge devices)\n";
}

ParseResult parse_options(int argc, char** argv, Options& o, std::string* error) {
  bool images_only = false;
  bool have_image = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (images_only || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_image) {
        *error = "more than one image given ('" + o.image + "' and '" + std::string(arg) + "')";
        return ParseResult::Error;
      }
      o.image = std::string(arg);
      have_image = true;
      continue;
    }
    if (arg == "--") {
      images_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return ParseResult::Help;
    if (arg == "-V" || arg == "--version") return ParseResult::Version;

    // --name VALUE or --name=VALUE
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    auto flag = [&]() {
      if (inline_value) {
        *error = std::string(name) + " takes no value";
        return false;
      }
      return true;
    };
    std::string_view value;
    auto need_value = [&]() {
      if (inline_value) {
        value = *inline_value;
        return true;
      }
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto number = [&](double* out, const char* what) {
      if (!need_value()) return false;
      if (!parse_number(value, out)) {
        *error = std::string(name) + " needs " + what + ", not '" + std::string(value) + "'";
        return false;
      }
      return true;
    };
    auto hex_byte = [&](std::optional<uint8_t>* out) {
      if (!need_value()) return false;
      uint8_t b = 0;
      if (!parse_byte_hex(value, &b)) {
        *error = std::string(name) + " needs a byte in hex (00 to FF), not '" + std::string(value) + "'";
        return false;
      }
      *out = b;
      return true;
    };
    auto text = [&](std::vector<std::string>* into) {
      if (!need_value()) return false;
      std::string t;
      if (!unescape(value, &t, error)) {
        *error = std::string(name) + ": " + *error;
        return false;
      }
      if (t.empty()) {
        *error = std::string(name) + " needs a text that is not empty";
        return false;
      }
      into->push_back(std::move(t));
      return true;
    };

    bool ok = true;
    if (name == "--console") {
      ok = need_value() && parse_console(value, o, error);
      o.console_given = true;
    } else if (name == "--web") {
      double port = 0;
      ok = number(&port, "a port number from 0 to 65535");
      if (ok && (port != std::floor(port) || port > 65535)) {
        *error = "--web needs a port number from 0 to 65535, not '" + std::string(value) + "'";
        ok = false;
      }
      o.web_port = static_cast<int>(port);
    } else if (name == "--input") {
      std::string t;
      ok = need_value() && unescape(value, &t, error);
      if (!ok && !error->empty() && !error->starts_with("--")) *error = "--input: " + *error;
      o.script += t;
      o.have_script = true;
    } else if (name == "--input-file") {
      ok = need_value() && read_file(std::string(value), &o.script, error);
      o.have_script = true;
    } else if (name == "--char-delay") {
      ok = number(&o.char_delay_ms, "a delay in milliseconds");
    } else if (name == "--no-wait-prompt") {
      ok = flag();
      o.wait_prompt = false;
    } else if (name == "--prompt-timeout") {
      ok = number(&o.prompt_timeout_s, "a time in seconds");
    } else if (name == "--linger") {
      ok = number(&o.linger_ms, "a time in milliseconds");
    } else if (name == "--run-for") {
      double s = 0;
      ok = number(&s, "a time in seconds");
      if (ok && s <= 0) {
        *error = "--run-for needs a time above 0";
        ok = false;
      }
      o.run_for_s = s;
    } else if (name == "--realtime") {
      ok = flag();
      o.realtime = true;
    } else if (name == "--no-realtime") {
      ok = flag();
      o.realtime = false;
    } else if (name == "--trace") {
      ok = need_value() && parse_trace_list(value, &o.trace_mask, error);
    } else if (name == "--trace-file") {
      ok = need_value();
      o.trace_file = std::string(value);
    } else if (name == "--vcd") {
      ok = need_value();
      o.vcd_file = std::string(value);
    } else if (name == "--stats") {
      ok = flag();
      o.stats = true;
    } else if (name == "--bridge1-diag") {
      ok = hex_byte(&o.bridge_diag[0]);
    } else if (name == "--bridge2-diag") {
      ok = hex_byte(&o.bridge_diag[1]);
    } else if (name == "--bridge1-rev") {
      ok = hex_byte(&o.bridge_rev[0]);
    } else if (name == "--bridge2-rev") {
      ok = hex_byte(&o.bridge_rev[1]);
    } else if (name == "--no-bridges") {
      ok = flag();
      o.bridges = false;
    } else if (name == "--expect") {
      ok = text(&o.expect);
    } else if (name == "--fail-text") {
      ok = text(&o.fail_text);
    } else {
      *error = "unknown option " + std::string(name);
      ok = false;
    }
    if (!ok) return ParseResult::Error;
  }
  if (!o.bridges && (o.bridge_diag[0] || o.bridge_diag[1] || o.bridge_rev[0] || o.bridge_rev[1])) {
    *error = "--no-bridges leaves no device to give a diagnosis or revision";
    return ParseResult::Error;
  }
  if (o.console != ConsoleKind::Stdio && o.have_script) {
    *error = "scripted input (--input, --input-file) goes with --console stdio only";
    return ParseResult::Error;
  }
  return ParseResult::Run;
}

}  // namespace app
