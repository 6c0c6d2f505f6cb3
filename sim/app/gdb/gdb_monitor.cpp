/*
 * Carries out the debugger's monitor commands and returns the text to show for them. run() splits
 * a line into a word and its arguments, finds the word in kCommands and calls the member named
 * there, after refusing commands that change something on a connection that only reads. The
 * commands act on the board through the target, or through the host where the rest of the session
 * is concerned. Only profiling keeps state between commands: a window that is opened by start and
 * closed by stop or by the destructor.
 */
#include "gdb/gdb_monitor.h"

#include <fstream>

#include "arch/block_counts.h"
#include "base/text_format.h"
#include "board/profile.h"
#include "cli/escapes.h"
#include "gdb/gdb_packet.h"

namespace app::gdb {

namespace {

using sim::format;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// One bit per category, from bit 0 up: nine categories would give (1 << 9) - 1 = 0x1FF.
constexpr uint32_t kAllTraces = (1u << static_cast<unsigned>(sim::TraceCat::Count)) - 1;

std::string trace_names(uint32_t mask) {
  std::string out;
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c) {
    if (!(mask & (1u << c))) continue;
    if (!out.empty()) out += ',';
    out += sim::trace_cat_name(static_cast<sim::TraceCat>(c));
  }
  return out.empty() ? "none" : out;
}

}  // namespace

// One profiling window, from start to stop. While it is open the board counts into counts, so the
// window must be taken off the board before it is freed.
struct Monitor::ProfileWindow {
  sim::BlockCounts counts{sim::BlockCounts::Keep::Stacks};
  sim::ImageProfile image;
  sim::BlockCounts* before = nullptr;  // the session's, given the window's counts when it closes
  std::string file;                    // named at start
  uint64_t cycles_at_start = 0;
};

Monitor::Monitor(Target& target, Host& host, bool controls) : target_(target), host_(host), controls_(controls) {}

// A debugger may leave with a window open; the board would then keep a pointer to counts that are
// freed with it.
Monitor::~Monitor() { close_profile(); }

// The table `help` prints, in its order.
const Monitor::Command Monitor::kCommands[] = {
    {"reset", "[halt|init|run]", "power-on reset from flash; halted at the reset vector, or run", true,
     &Monitor::reset},
    {"halt", "", "stop the running core where it is", true, &Monitor::halt},
    {"stats", "", "simulated time, cycles, instructions, stack and heap use, faults", false, &Monitor::stats},
    {"trace", "[LIST]", "trace categories on (NAME) or off (-NAME), all or none", true, &Monitor::trace},
    {"diag", "CH HEX", "channel CH's bridge reports diagnosis HEX (D3: under-voltage)", true, &Monitor::diag},
    {"type", "TEXT", "console input, C escapes (type dia\\r)", true, &Monitor::type},
    {"time", "", "simulated time and core cycles", false, &Monitor::time},
    {"profile", "start|stop [FILE]",
     "count where the cycles go from start to stop, by call stack; stop writes them to FILE (FILE.folded: "
     "collapsed stacks, else callgrind)",
     true, &Monitor::profile},
    {"snapshot", "save|restore FILE", "the board's whole state to FILE, or back from it", true, &Monitor::snapshot},
};

std::string Monitor::run(std::string_view line) {
  line = trim(line);
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  // Without a space the whole line is the word and the arguments are empty. An empty line counts
  // as help.
  const std::string_view args = space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
  if (word.empty() || word == "help") return help();
  for (const Command& c : kCommands) {
    if (word != c.name) continue;
    // `trace` without a list only says which categories are on.
    const bool reads = !c.controls || (c.run == &Monitor::trace && args.empty());
    // The refusal goes both to the program's stderr and to the debugger.
    if (!controls_ && !reads) {
      host_.note("refused monitor " + std::string(word) +
                 ": this connection only reads, another debugger controls the board");
      return "monitor " + std::string(word) +
             ": refused, this connection only reads; another debugger controls the board\n";
    }
    return (this->*c.run)(args);
  }
  return format("unknown monitor command '%.*s' (monitor help lists them)\n", static_cast<int>(word.size()),
                word.data());
}

std::string Monitor::help() {
  std::string out = "monitor commands of bridgeterm-sim:\n";
  for (const Command& c : kCommands) {
    const std::string head = std::string(c.name) + (*c.args ? " " : "") + c.args;
    out += format("  %-22s %s\n", head.c_str(), c.what);
  }
  return out;
}

// Reads pc (register 15) and sp (register 13) from the board itself, so the answer is right even
// while gdb still shows its old registers. The symbol and its angle brackets appear only when the
// address has one.
std::string Monitor::where_halted(const char* what) {
  const sim::Board& b = target_.board();
  const std::string at = b.code_symbol(b.reg(15));
  return format("%s: the core is halted at 0x%08X%s%s%s, sp 0x%08X\n", what, b.reg(15), at.empty() ? "" : " <",
                at.c_str(), at.empty() ? "" : ">", b.reg(13)) +
         "gdb reads the registers again at its next step or stop (info registers shows the\n"
         "old ones until then)\n";
}

// As probes take it: halt and init (there are no init scripts here) leave
// the core at the reset vector, run lets it go.
std::string Monitor::reset(std::string_view args) {
  if (!args.empty() && args != "halt" && args != "init" && args != "run")
    return "usage: monitor reset [halt|init|run] (halt when none is given)\n";
  // Goes through the host, not straight to the board, so that the rest of the session hears of the
  // reset. It has to come before the resume or halt, which then apply to the fresh board.
  host_.reset_board();
  if (args == "run") {
    target_.resume(0);
    return "power-on reset: the core runs from the reset vector (monitor halt stops it)\n";
  }
  target_.halt(5);
  return where_halted("power-on reset");
}

std::string Monitor::halt(std::string_view) {
  // A core that is already halted is only reported, not halted again.
  if (!target_.running()) return where_halted("halt");
  target_.halt(2);
  return where_halted("halted");
}

std::string Monitor::stats(std::string_view) { return host_.stats(); }

// Starts from the categories now on, edits that mask name by name and applies it at the end, so an
// unknown name anywhere in the list changes nothing. Names work from left to right:
// "none,uart,spi,-uart" leaves only spi on, while "uart,none" leaves nothing.
std::string Monitor::trace(std::string_view args) {
  sim::Trace& trace = target_.board().context().trace;
  uint32_t mask = 0;
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c)
    if (trace.enabled(static_cast<sim::TraceCat>(c))) mask |= 1u << c;
  while (!args.empty()) {
    const size_t comma = args.find_first_of(", ");
    std::string_view name = args.substr(0, comma);
    args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    // Comma and space both separate, so "uart, spi" yields an empty name between them.
    if (name.empty()) continue;
    const bool off = name.front() == '-';
    if (off) name.remove_prefix(1);
    uint32_t bits = 0;
    if (name == "all")
      bits = kAllTraces;
    else if (name == "none")
      bits = kAllTraces, mask = 0;
    else if (const auto c = sim::trace_cat_from_name(name))
      bits = 1u << static_cast<unsigned>(*c);
    else
      return format("unknown trace category '%.*s' (pin, spi, uart, pwm, bridge, fault, exc, mmio, guest, all, none)\n",
                    static_cast<int>(name.size()), name.data());
    // The mask was cleared above; going on would set every bit again.
    if (name == "none") continue;
    mask = off ? (mask & ~bits) : (mask | bits);
  }
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c)
    trace.enable(static_cast<sim::TraceCat>(c), (mask >> c) & 1u);
  return "trace: " + trace_names(mask) + "\n";
}

std::string Monitor::diag(std::string_view args) {
  const size_t space = args.find(' ');
  const std::string_view ch = args.substr(0, space);
  const std::string_view hex = space == std::string_view::npos ? std::string_view() : trim(args.substr(space));
  std::string_view digits = hex;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  const auto value = parse_hex32(digits);
  // The length is checked besides the value: 0xD3 is stripped to D3 and passes, but 0D3 is refused
  // although its value fits a byte.
  if ((ch != "1" && ch != "2") || !value || *value > 0xFF || digits.size() > 2)
    return "usage: monitor diag CH HEX (CH 1 or 2, HEX one byte, e.g. monitor diag 1 d3)\n";
  const int channel = ch[0] - '0';
  target_.board().bridge_inject_diag(channel, static_cast<uint8_t>(*value));
  return format("channel %d's bridge reports diagnosis 0x%02X until a reset-diagnosis frame\n", channel, *value);
}

std::string Monitor::type(std::string_view args) {
  std::string text, error;
  if (!unescape(args, &text, &error)) return "type: " + error + "\n";
  if (text.empty()) return "usage: monitor type TEXT (C escapes: monitor type dia\\r)\n";
  // No value means that the session takes no typing, while a number may be less than the text's
  // length when the queue fills. With 40 of 100 characters queued, the answer shows the first 40
  // and calls the other 60 refused.
  const std::optional<size_t> queued = host_.type(text);
  if (!queued) return "type: the console's input is scripted; nothing typed\n";
  if (*queued == text.size()) return format("typing %zu characters: %s\n", text.size(), escape(text).c_str());
  return format("typing %zu of %zu characters: %s; the other %zu refused, the typing queue is full\n", *queued,
                text.size(), escape(text.substr(0, *queued)).c_str(), text.size() - *queued);
}

std::string Monitor::snapshot(std::string_view args) {
  const size_t space = args.find(' ');
  const std::string_view verb = args.substr(0, space);
  // Everything after the verb is the file name, so it may contain spaces.
  const std::string file(space == std::string_view::npos ? std::string_view() : trim(args.substr(space)));
  if ((verb != "save" && verb != "restore") || file.empty()) return "usage: monitor snapshot save|restore FILE\n";
  TimeMachine* tm = host_.time_machine();
  if (!tm) return "snapshot: this session keeps no history of the run\n";
  std::string error;
  if (verb == "save") {
    if (!tm->save_snapshot(file, &error)) return "snapshot save: " + error + "\n";
    return format("snapshot save: the board at %.9f s is in %s\n", sim::to_seconds(target_.board().now()),
                  file.c_str());
  }
  if (!tm->restore_snapshot(file, &error)) return "snapshot restore: " + error + "\n";
  host_.note("restored the board from " + file);
  // The restored state replaces the registers and the time under the debugger, so the target is
  // left halted and its new place reported.
  target_.halt(5);
  return where_halted("snapshot restore");
}

std::string Monitor::time(std::string_view) {
  const sim::BoardStats s = target_.board().stats();
  return format("simulated time %.9f s, %llu core cycles, %llu instructions\n", sim::to_seconds(s.sim_time),
                static_cast<unsigned long long>(s.cycles), static_cast<unsigned long long>(s.instructions));
}

// Takes the window off the board and adds its counts to the session's own, which would otherwise
// miss the cycles spent in it. It leaves profile_ set; the caller releases the window.
void Monitor::close_profile() {
  if (!profile_) return;
  sim::Board& b = target_.board();
  // The session's counts go back only if the board still counts into this window; counts installed
  // since then are left alone.
  if (b.block_counts() == &profile_->counts) b.set_block_counts(profile_->before);
  if (profile_->before) profile_->before->merge(profile_->counts);
}

std::string Monitor::profile(std::string_view args) {
  const size_t space = args.find(' ');
  const std::string_view what = args.substr(0, space);
  std::string file(space == std::string_view::npos ? std::string_view() : trim(args.substr(space)));
  sim::Board& b = target_.board();
  if (what == "start") {
    if (profile_) return "profile: counting already; monitor profile stop FILE writes the profile\n";
    auto w = std::make_unique<ProfileWindow>();
    std::string error;
    // The image is read before the board is touched, so a failure here leaves the session's
    // counting as it was.
    if (b.image_path().empty() || !w->image.load(b.image_path(), &error))
      return "profile: cannot read the image: " + error + "\n";
    w->file = file;
    // Must be read before the window's counts are installed, or the pointer to put back at the end
    // would be lost.
    w->before = b.block_counts();
    w->cycles_at_start = b.stats().cycles;
    b.set_block_counts(&w->counts);
    // Counting begins in the middle of a run, with calls already in progress. Seeding their frames
    // places the first cycles under their real callers.
    const std::vector<sim::BlockCounts::SeedFrame> stack = w->image.stack_of(b);
    w->counts.seed(stack);
    profile_ = std::move(w);
    return format("profile: counting from %llu core cycles, in a stack of %zu frames%s\n",
                  static_cast<unsigned long long>(profile_->cycles_at_start), stack.size(),
                  profile_->image.has_debug_info() ? "" : " (no debug information: frames by the symbols)");
  }
  if (what == "stop") {
    if (!profile_) return "profile: not counting (monitor profile start begins)\n";
    // A file given at stop wins over the one given at start. With neither, the return below leaves
    // the window open and counting, so stop can be repeated with a name.
    if (file.empty()) file = profile_->file;
    if (file.empty()) return "usage: monitor profile stop FILE (no FILE was given at start)\n";
    // Has to come before the move: close_profile() does nothing once profile_ is empty, and the
    // board would go on counting into a window freed at the end of this block.
    close_profile();
    const std::unique_ptr<ProfileWindow> w = std::move(profile_);
    const sim::ProfileFormat kind = sim::profile_format_of(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << w->image.text(kind, w->counts, "bridgeterm-sim, monitor profile in gdb");
    // Closing flushes the last bytes, so the test after it covers a failed open, a failed write
    // and a failed flush alike.
    out.close();
    if (!out) return "profile: cannot write " + file + "\n";
    return format("profile: %llu core cycles by call stack written to %s (%s)\n",
                  static_cast<unsigned long long>(w->counts.cycles()), file.c_str(),
                  kind == sim::ProfileFormat::Folded ? "collapsed stacks" : "callgrind");
  }
  return "usage: monitor profile start [FILE], monitor profile stop [FILE]\n";
}

}  // namespace app::gdb
