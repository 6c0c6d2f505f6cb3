// Reading scenario files; see scenario_file.h.
#include "scenario/scenario_file.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "base/regular_file.h"
#include "base/wiring.h"
#include "board/board_pins.h"
#include "cli/duration.h"
#include "cli/escapes.h"
#include "cli/suggestion.h"
#include "scenario/quoted_text.h"

namespace app::scenario {

namespace {

// A mistake in the file, at a node.
struct FileError {
  // Counted from zero, as yaml-cpp does; at() adds one to line and column for the message.
  YAML::Mark mark;
  std::string message;
};

// Leaves the reader by an exception that parse_scenario() turns into its error text. Because it
// does not return, readers with a result can end in a call to it.
[[noreturn]] void fail(const YAML::Node& at, std::string message) { throw FileError{at.Mark(), std::move(message)}; }

// yaml-cpp tags an unquoted scalar "?" and a quoted one "!". A scalar with an explicit tag carries
// that tag instead and so does not count as plain.
bool plain(const YAML::Node& n) { return n.Tag() == "?"; }  // an unquoted scalar

// The text being read, to tell a double-quoted scalar (whose escapes YAML
// has already resolved) from a plain or single-quoted one.
thread_local const std::string* source = nullptr;

bool double_quoted(const YAML::Node& n) {
  // The mark is used as an index into the text being read. The bounds tests cover a null mark,
  // whose position is negative, and `source` is null when no parse is running.
  const int pos = n.Mark().pos;
  return source && pos >= 0 && static_cast<size_t>(pos) < source->size() && (*source)[static_cast<size_t>(pos)] == '"';
}

std::string scalar(const YAML::Node& n, const std::string& what) {
  // A key with nothing after it is a null node, not a scalar, so it ends here as an "empty value"
  // rather than being read as an empty text.
  if (!n.IsScalar())
    fail(n, what + " must be a text or a number, not a " +
                (n.IsMap()        ? "mapping"
                 : n.IsSequence() ? "list"
                                  : "empty value"));
  return n.Scalar();
}

// A double-quoted scalar read from the file, with the escapes of --input
// (quoted_text.h); any other as YAML read it.
std::string as_written(const YAML::Node& n, const std::string& what) {
  // Comes first so that a list or mapping is refused before its mark is used to look for a quote.
  const std::string s = scalar(n, what);
  if (!double_quoted(n)) return s;
  std::string error;
  // The view runs from the opening quote to the end of the file; double_quoted_text() finds the
  // closing quote itself. "\xE9" thus gives the one byte E9, where n.Scalar() would hold two.
  const auto bytes = double_quoted_text(std::string_view(*source).substr(static_cast<size_t>(n.Mark().pos)), &error);
  if (!bytes) fail(n, what + ": " + error);
  return *bytes;
}

// A text with the C escapes of --input, however it is quoted; not empty.
std::string text(const YAML::Node& n, const std::string& what) {
  // The two branches keep escapes from being resolved twice. A double-quoted "\\n" means a
  // backslash and an n; passing that result through unescape() would turn it into a line feed.
  std::string out, error;
  if (double_quoted(n))
    out = as_written(n, what);
  else if (!unescape(scalar(n, what), &out, &error))
    fail(n, what + ": " + error);
  if (out.empty()) fail(n, what + " needs a text that is not empty");
  return out;
}

double number(const YAML::Node& n, const std::string& what) {
  // Kept as text so that the messages can quote the value just as the file has it.
  const std::string s = scalar(n, what);
  if (!plain(n)) fail(n, what + " must be a number, not the quoted text '" + s + "'");
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // strtod() takes more than a decimal number, hence the further tests: `end` refuses trailing
  // text such as "5V", errno a value out of range such as 1e400, isfinite() "inf" and "nan", and
  // the search for x hexadecimal such as 0x10.
  if (s.empty() || errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v) ||
      s.find_first_of("xX") != std::string::npos)
    fail(n, what + " must be a decimal number, not '" + s + "'");
  return v;
}

double number_in(const YAML::Node& n, const std::string& what, double lo, double hi) {
  const double v = number(n, what);
  // Both ends are allowed: a duty of 0 or 100 passes, 100.1 does not.
  if (v < lo || v > hi) {
    std::ostringstream m;
    m << what << " must be from " << lo << " to " << hi << ", not " << n.Scalar();
    fail(n, m.str());
  }
  return v;
}

// Going through a double means that 2e3 is accepted as 2000 while 2.5 is refused. The caller's
// range must fit in 32 bits for the cast to hold; the widest one used here ends at 1e9.
uint32_t whole(const YAML::Node& n, const std::string& what, double lo, double hi) {
  const double v = number_in(n, what, lo, hi);
  if (v != std::floor(v)) fail(n, what + " must be a whole number, not " + n.Scalar());
  return static_cast<uint32_t>(v);
}

int channel(const YAML::Node& n) { return static_cast<int>(whole(n, "channel", 1, 2)); }

// Hexadecimal, with or without 0x, at most `digits` digits.
uint32_t hex(const YAML::Node& n, const std::string& what, int digits) {
  std::string s = scalar(n, what);
  std::string_view v = s;
  // A bare "0x" is too short to lose its prefix, so its x fails below as a bad digit.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  // The limit on digits also bounds the value: callers ask for at most 8, which just fills 32
  // bits, and for 2 where they narrow to a byte. D3 gives 13 * 16 + 3 = 211.
  bool ok = !v.empty() && v.size() <= static_cast<size_t>(digits);
  uint32_t r = 0;
  for (char c : v) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) ok = false;
    // A bad digit counts as 0 so that the loop can run on; the result is not used, as `ok` is
    // already false.
    r = r * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  if (!ok)
    fail(n, what + " must be hexadecimal, 1 to " + std::to_string(digits) + " digits (0x optional), not '" + s + "'");
  return r;
}

// A duration read exactly, as the command line reads its times.
sim::Time duration(const YAML::Node& n, const std::string& what) {
  const std::string s = scalar(n, what);
  // parse_duration() fills in the unit even when the number before it is refused, so the messages
  // can state the limit in the unit the file used. Without a known suffix the error is NotDecimal,
  // whose message needs no unit.
  DurationUnit unit{};
  DurationError error{};
  const auto t = parse_duration(s, &unit, &error);
  if (t) return *t;
  const std::string given = ", not '" + s + "'";
  switch (error) {
    // format_duration() writes the limit for comparison with the value given: a time in ms that is
    // too long is answered with the longest time in ms.
    case DurationError::TooLong:
      fail(n, what + " must be at most " + format_duration(kLongestTime, unit.picos) + unit.suffix +
                  " (the longest time the simulated clock holds)" + given);
    case DurationError::BelowResolution:
      fail(n, what + " must be 0 or at least " + format_duration(1, unit.picos) + unit.suffix +
                  " (the simulated clock counts whole picoseconds)" + given);
    case DurationError::NotDecimal: break;
  }
  fail(n, what + " must be a duration with its unit (250ms, 1.5s, 100us), not '" + s + "'");
}

bool on_off(const YAML::Node& n, const std::string& what) {
  const std::string s = scalar(n, what);
  // A quoted 'on' is a text and is refused. The words are compared exactly, so "On" is refused
  // too.
  if (plain(n)) {
    if (s == "on" || s == "true" || s == "yes") return true;
    if (s == "off" || s == "false" || s == "no") return false;
  }
  fail(n, what + " must be on or off, not '" + s + "'");
}

bool level(const YAML::Node& n) {
  const std::string s = scalar(n, "level");
  // Unquoted words alone count here, as in on_off().
  if (plain(n)) {
    if (s == "1" || s == "high") return true;
    if (s == "0" || s == "low") return false;
  }
  fail(n, "level must be 0 or 1 (low or high), not '" + s + "'");
}

// "P0.1" or a board name.
PinRef pin(const YAML::Node& n) {
  const std::string s = scalar(n, "pin");
  // Tries both spellings of each pin. The result carries the board name where there is one, even
  // if the file gave the number, so reports name a pin the same way however it was written.
  for (int port = 0; port < sim::kPorts; ++port)
    for (int p = 0; p < sim::kPinsPerPort; ++p) {
      const char* name = sim::board_pin_name(port, p);
      const std::string numbered = "P" + std::to_string(port) + "." + std::to_string(p);
      if ((name && s == name) || s == numbered) return PinRef{port, p, name ? name : numbered};
    }
  std::string names;
  // The message lists the named pins and gives the numbered ones as a range.
  for (const sim::PinName& p : sim::kBoardPins) names += std::string(names.empty() ? "" : ", ") + p.name;
  fail(n, "unknown pin '" + s + "' (a board name: " + names + "; or P0.0 to P" + std::to_string(sim::kPorts - 1) + "." +
              std::to_string(sim::kPinsPerPort - 1) + ")");
}

// "0.5%": relative.
double tolerance(const YAML::Node& n) {
  const std::string s = scalar(n, "tolerance");
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The number must end exactly at the percent sign, so "0.5 %" with a space is refused, and the
  // length test refuses a lone "%". NaN would slip through both range comparisons, which is why
  // isfinite() is asked as well.
  if (s.size() < 2 || s.back() != '%' || end != s.c_str() + s.size() - 1 || !std::isfinite(v) || v < 0 || v > 100)
    fail(n, "tolerance must be a percentage from 0% to 100% (0.5%), not '" + s + "'");
  // Percent to fraction: "0.5%" becomes 0.005, the form the checks multiply with.
  return v / 100.0;
}

sim::BridgeDrive drive(const YAML::Node& n) {
  const std::string s = scalar(n, "drive");
  if (s == "forward") return sim::BridgeDrive::Forward;
  if (s == "reverse") return sim::BridgeDrive::Reverse;
  if (s == "disabled") return sim::BridgeDrive::Disabled;
  fail(n, "drive must be forward, reverse or disabled, not '" + s + "'");
}

// A mapping whose keys are all known; each key's handler reads its value.
using Handlers = std::map<std::string, std::function<void(const YAML::Node&)>, std::less<>>;

std::string key_list(const Handlers& h) {
  std::string s;
  // The map is ordered, so the keys come out alphabetically whatever order the handlers were
  // written in.
  for (const auto& [k, f] : h) s += (s.empty() ? "" : ", ") + k;
  return s;
}

// "unknown key 'x' in WHAT (did you mean 'y'?)", or with the keys it has.
[[noreturn]] void unknown_key(const YAML::Node& at, const std::string& key, const std::string& what,
                              const Handlers& handlers) {
  std::vector<std::string> keys;
  for (const auto& [k, f] : handlers) keys.push_back(k);
  // An empty suggestion means that no key is close enough, and the message then lists them all.
  const std::string meant = suggestion(keys, key);
  fail(at, "unknown key '" + key + "' in " + what + " (" +
               (meant.empty() ? key_list(handlers) : "did you mean '" + meant + "'?") + ")");
}

void read_map(const YAML::Node& n, const std::string& what, const Handlers& handlers,
              std::initializer_list<const char*> required = {}) {
  if (!n.IsMap()) fail(n, what + " must be a mapping (" + key_list(handlers) + ")");
  std::set<std::string> seen;
  // Handlers run in the order of the file and store their values as they go. A bad value is
  // therefore reported before a missing required key, which can be known only once the whole
  // mapping has been read.
  for (const auto& kv : n) {
    // A key that is itself a list or mapping makes the conversion throw a YAML exception, which
    // parse_scenario() reports like a syntax error.
    const std::string key = kv.first.as<std::string>();
    const auto h = handlers.find(key);
    if (h == handlers.end()) unknown_key(kv.first, key, what, handlers);
    // Tested before the handler runs, so a second value cannot silently replace the first.
    if (!seen.insert(key).second) fail(kv.first, "'" + key + "' given twice in " + what);
    h->second(kv.second);
  }
  for (const char* r : required)
    if (!seen.count(r)) fail(n, what + " needs '" + r + "'");
}

Words words(const YAML::Node& n, const std::string& what) {
  Words w;
  // The form decides the meaning. A single word is expected in every frame, however many there
  // are; a list gives the frames one by one and so also their number. "tx: 0000" and "tx: [0000]"
  // therefore differ: the second accepts exactly one frame.
  if (n.IsSequence()) {
    if (n.size() == 0) fail(n, what + " needs at least one word");
    for (const auto& e : n) w.words.push_back(hex(e, what, 4));
  } else {
    w.words.push_back(hex(n, what, 4));
    w.every = true;
  }
  return w;
}

BridgeExpect bridge_expect(const YAML::Node& n, const std::string& kind) {
  BridgeExpect e;
  // The handlers capture `e` by reference, which holds because read_map() calls them before it
  // returns. `kind` serves the messages, as expect-bridge and wait-bridge share this reader.
  read_map(n, kind,
           {{"channel", [&](const YAML::Node& v) { e.channel = channel(v); }},
            {"drive", [&](const YAML::Node& v) { e.drive = drive(v); }},
            {"duty", [&](const YAML::Node& v) { e.duty = number_in(v, "duty", 0, 100); }},
            {"frequency", [&](const YAML::Node& v) { e.frequency = number_in(v, "frequency", 0, 1e9); }},
            {"tolerance", [&](const YAML::Node& v) { e.tolerance = tolerance(v); }}},
           {"channel"});
  return e;
}

// {channel: 1, value: D3}: a byte for one channel's device.
template <class Step>
Step channel_byte(const YAML::Node& n, const std::string& kind) {
  Step s;
  // Works for a step type that has a `channel` and a one-byte `value`; the limit of two digits
  // makes the narrowing lossless.
  read_map(n, kind,
           {{"channel", [&](const YAML::Node& x) { s.channel = channel(x); }},
            {"value", [&](const YAML::Node& x) { s.value = static_cast<uint8_t>(hex(x, "value", 2)); }}},
           {"channel", "value"});
  return s;
}

// --- the steps: each reads its value into an Action ------------------------------

Action wait_serial_regex(const YAML::Node& v) {
  step::WaitSerialRegex r;
  // Not text(): in a plain or single-quoted pattern a backslash belongs to the regular expression,
  // so \d must arrive untouched. In double quotes it has to be written "\\d".
  r.pattern = as_written(v, "wait-serial-regex");
  std::string error;
  // Compiled while the file is read, so a bad pattern is reported at its place in the file before
  // any step runs. The compiled form is kept in the step beside its text.
  const auto re = ConsoleRegex::compile(r.pattern, &error);
  if (!re) fail(v, "wait-serial-regex: not a regular expression: " + error);
  r.re = *re;
  return r;
}

Action uart_break(const YAML::Node& v) {
  // '- uart-break:' with nothing after it is a null node and takes the default length; a value
  // must be a duration.
  return step::UartBreak{v.IsNull() ? kBreakDuration : duration(v, "uart-break")};
}

Action uart_framing_error(const YAML::Node& v) {
  // The byte may be left out as well, and is then 0x55.
  return step::UartFramingError{v.IsNull() ? uint8_t{0x55} : static_cast<uint8_t>(hex(v, "uart-framing-error", 2))};
}

Action expect_pin(const YAML::Node& v) {
  step::ExpectPin s;
  read_map(v, "expect-pin",
           {{"pin", [&](const YAML::Node& x) { s.pin = pin(x); }},
            {"level", [&](const YAML::Node& x) { s.level = level(x); }}},
           {"pin", "level"});
  return s;
}

Action expect_spi(const YAML::Node& v) {
  SpiExpect e;
  read_map(v, "expect-spi",
           {{"count", [&](const YAML::Node& x) { e.count = whole(x, "count", 0, 1e6); }},
            {"tx", [&](const YAML::Node& x) { e.tx = words(x, "tx"); }},
            {"rx", [&](const YAML::Node& x) { e.rx = words(x, "rx"); }}});
  // Looks for a contradiction that no record of frames could satisfy, such as count 3 with a list
  // of two words. It waits until the mapping is complete because the keys may come in any order. A
  // single word is exempt, as it fits any count.
  for (const Words* w : {&e.tx, &e.rx})
    if (e.count && w->given() && !w->every && w->words.size() != *e.count)
      fail(v, "expect-spi: count " + std::to_string(*e.count) + " and a list of " + std::to_string(w->words.size()) +
                  " words disagree");
  return step::ExpectSpi{e};
}

Action expect_pwm(const YAML::Node& v) {
  PwmExpect e;
  read_map(v, "expect-pwm",
           {{"output",
             [&](const YAML::Node& x) {
               const std::string s = scalar(x, "output");
               if (s != "PWM1" && s != "PWM2") fail(x, "output must be PWM1 or PWM2, not '" + s + "'");
               // The test above leaves two possible names, so whatever is not PWM1 is PWM2.
               e.output = s == "PWM1" ? 1 : 2;
             }},
            {"frequency", [&](const YAML::Node& x) { e.frequency = number_in(x, "frequency", 0, 1e9); }},
            {"duty", [&](const YAML::Node& x) { e.duty = number_in(x, "duty", 0, 100); }},
            {"tolerance", [&](const YAML::Node& x) { e.tolerance = tolerance(x); }}},
           {"output"});
  return step::ExpectPwm{e};
}

Action expect_stats(const YAML::Node& v) {
  StatsExpect e;
  // Neither key is required, so an empty mapping is read as a step that expects nothing.
  read_map(
      v, "expect-stats",
      {{"stack-peak-below", [&](const YAML::Node& x) { e.stack_peak_below = whole(x, "stack-peak-below", 1, 1e9); }},
       {"faults", [&](const YAML::Node& x) { e.faults = whole(x, "faults", 0, 1e9); }}});
  return step::ExpectStats{e};
}

// {address: 0x20000010, bytes: "01 00 fe"}: bytes in hex, spaces between
// them or not.
Action write_memory(const YAML::Node& v) {
  step::WriteMemory s;
  read_map(v, "write-memory",
           {{"address", [&](const YAML::Node& x) { s.address = hex(x, "address", 8); }},
            {"bytes",
             [&](const YAML::Node& x) {
               std::string digits;
               // Spaces go first, wherever they stand: "01 00 fe" and "0100fe" give the same three
               // bytes. scalar() returns the text as written, so an unquoted 0100 keeps its
               // leading zero.
               for (const char c : scalar(x, "bytes"))
                 if (c != ' ') digits += c;
               // An even count must be certain before the loop, which reads digits[i + 1] on each
               // turn.
               if (digits.empty() || digits.size() % 2)
                 fail(x, "bytes needs pairs of hex digits, such as \"01 00 fe\"");
               for (size_t i = 0; i < digits.size(); i += 2) {
                 // Both characters are tested before std::stoi(), which would accept a pair such
                 // as "-1" or stop quietly after the first digit of "1g", and would throw for
                 // "zz".
                 if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
                     !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
                   fail(x, "bytes needs pairs of hex digits, such as \"01 00 fe\"");
                 s.bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
               }
             }}},
           {"address", "bytes"});
  return s;
}

// The table of step readers: a step's key in the file and the reader of its
// value.  The user's reference of scenario files lists the same steps (a
// test holds the two together).
struct StepReader {
  const char* kind;
  // A plain function pointer: the lambdas in the table convert to it because they capture nothing.
  Action (*read)(const YAML::Node& value);
};

// A new step needs its row here, and step_kinds() and the messages then follow from the table.
// Rows using text() resolve the escapes of --input and refuse an empty text; "vcd" uses scalar()
// and takes its value as YAML reads it. Keys must be unique, as the lookup stops at the first
// match.
const StepReader kStepReaders[] = {
    {"type", [](const YAML::Node& v) -> Action { return step::Type{text(v, "type")}; }},
    {"send-line", [](const YAML::Node& v) -> Action { return step::SendLine{text(v, "send-line")}; }},
    {"wait-serial", [](const YAML::Node& v) -> Action { return step::WaitSerial{text(v, "wait-serial")}; }},
    {"wait-serial-regex", wait_serial_regex},
    {"expect-serial-now",
     [](const YAML::Node& v) -> Action { return step::ExpectSerialNow{text(v, "expect-serial-now")}; }},
    {"fail-serial", [](const YAML::Node& v) -> Action { return step::FailSerial{text(v, "fail-serial")}; }},
    {"delay", [](const YAML::Node& v) -> Action { return step::Delay{duration(v, "delay")}; }},
    {"set-diag", [](const YAML::Node& v) -> Action { return channel_byte<step::SetDiag>(v, "set-diag"); }},
    {"set-rev", [](const YAML::Node& v) -> Action { return channel_byte<step::SetRev>(v, "set-rev"); }},
    {"bridges", [](const YAML::Node& v) -> Action { return step::Bridges{on_off(v, "bridges")}; }},
    {"uart-break", uart_break},
    {"uart-framing-error", uart_framing_error},
    {"expect-pin", expect_pin},
    {"expect-bridge",
     [](const YAML::Node& v) -> Action { return step::ExpectBridge{bridge_expect(v, "expect-bridge")}; }},
    {"wait-bridge", [](const YAML::Node& v) -> Action { return step::WaitBridge{bridge_expect(v, "wait-bridge")}; }},
    {"expect-spi", expect_spi},
    {"expect-pwm", expect_pwm},
    {"expect-stats", expect_stats},
    {"vcd", [](const YAML::Node& v) -> Action { return step::Vcd{scalar(v, "vcd")}; }},
    {"paste", [](const YAML::Node& v) -> Action { return step::Paste{text(v, "paste")}; }},
    {"write-memory", write_memory},
    {"reset",
     [](const YAML::Node& v) -> Action {
       // The colon is still needed, since a step is a mapping; a null value is what '- reset:'
       // gives.
       if (!v.IsNull()) fail(v, "reset takes no value ('- reset:')");
       return step::Reset{};
     }},
};

const StepReader* step_reader(std::string_view kind) {
  // The table is static, so the pointer returned stays valid; null means that no step has this
  // name.
  for (const StepReader& r : kStepReaders)
    if (kind == r.kind) return &r;
  return nullptr;
}

// Keys of a step besides its action.
constexpr const char* kStepKeys[] = {"name", "timeout", "at"};

// "unknown step 'x' (did you mean 'y'?)", or with the whole list when
// nothing is near.
[[noreturn]] void unknown_step(const YAML::Node& at, const std::string& key) {
  std::vector<std::string> kinds = step_kinds();
  std::string list;
  for (const std::string& k : kinds) list += (list.empty() ? "" : ", ") + k;
  // Added after the list was built, so a misspelt "timeout" can be suggested while the printed
  // list still holds the actions alone.
  kinds.insert(kinds.end(), std::begin(kStepKeys), std::end(kStepKeys));
  if (const std::string meant = suggestion(kinds, key); !meant.empty())
    fail(at, "unknown step '" + key + "' (did you mean '" + meant + "'?)");
  fail(at, "unknown step '" + key + "' (" + list + "; and name, timeout, at)");
}

Step read_step(const YAML::Node& n) {
  if (!n.IsMap()) fail(n, "a step must be a mapping such as '- send-line: dia'");
  Step s;
  // Made one-based here, like the positions in error messages, so that a report can point at the
  // step.
  s.where = Where{n.Mark().line + 1, n.Mark().column + 1};
  std::set<std::string> seen;
  bool have_action = false;
  // The action and its companions may come in any order: "at" before "delay" reads the same as
  // after it. Any key other than name, timeout and at is taken as the action.
  for (const auto& kv : n) {
    const std::string key = kv.first.as<std::string>();
    // Covers the action as well: the same action twice is reported as a repeated key, two
    // different ones by the test further down.
    if (!seen.insert(key).second) fail(kv.first, "'" + key + "' given twice in a step");
    if (key == "name") {
      s.name = scalar(kv.second, "name");
      continue;
    }
    if (key == "timeout") {
      s.timeout = duration(kv.second, "timeout");
      continue;
    }
    if (key == "at") {
      s.at = duration(kv.second, "at");
      continue;
    }
    const StepReader* r = step_reader(key);
    // unknown_step() does not return, so `r` is valid from here on.
    if (!r) unknown_step(kv.first, key);
    // s.kind still holds the first action at this point, which is how the message can name both.
    if (have_action) fail(kv.first, "one step per list entry: '" + key + "' follows '" + s.kind + "'");
    s.kind = key;
    s.action = r->read(kv.second);
    have_action = true;
  }
  // An entry with just a name or a time would otherwise become a step with nothing to do.
  if (!have_action) fail(n, "a step without an action (send-line, wait-serial, ...)");
  return s;
}

BoardSettings read_board(const YAML::Node& n) {
  BoardSettings b;
  auto byte = [](const YAML::Node& v, const char* what) { return static_cast<uint8_t>(hex(v, what, 2)); };
  read_map(n, "board",
           {{"bridges", [&](const YAML::Node& v) { b.bridges = on_off(v, "bridges"); }},
            {"bridge1-diag", [&](const YAML::Node& v) { b.diag[0] = byte(v, "bridge1-diag"); }},
            {"bridge2-diag", [&](const YAML::Node& v) { b.diag[1] = byte(v, "bridge2-diag"); }},
            {"bridge1-rev", [&](const YAML::Node& v) { b.rev[0] = byte(v, "bridge1-rev"); }},
            {"bridge2-rev", [&](const YAML::Node& v) { b.rev[1] = byte(v, "bridge2-rev"); }}});
  // Tested once the whole mapping is read, because "bridges: off" may stand before or after the
  // values it conflicts with.
  if (!b.bridges && (b.diag[0] || b.diag[1] || b.rev[0] || b.rev[1]))
    fail(n, "board: bridges off leaves no device to give a diagnosis or revision");
  return b;
}

std::string stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string s = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = s.find_last_of('.');
  // Just the last extension goes: "runs/a.b.yaml" gives "a.b". A leading dot starts a hidden
  // file's name, not an extension, so ".yaml" stays whole.
  return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

// A message that quotes the file's text (a key or value spread over lines)
// stays one line: its line breaks spelled as escapes.
std::string one_line(const std::string& message) {
  std::string r;
  for (char c : message) r += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
  return r;
}

std::string at(const std::string& file, const YAML::Mark& m) {
  // Without a position the message names the file alone instead of a meaningless line and column.
  if (m.is_null()) return file + ": ";
  return file + ":" + std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1) + ": ";
}

}  // namespace

std::vector<std::string> step_kinds() {
  std::vector<std::string> kinds;
  for (const StepReader& r : kStepReaders) kinds.push_back(r.kind);
  // Alphabetical for the lists in messages, independent of the order of the table.
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

std::optional<sim::Time> parse_duration(std::string_view s, DurationUnit* unit, DurationError* error) {
  // The order matters: "5ms" and "5us" also end in "s", so seconds must be tried last, or the
  // number would be read as "5m" or "5u".
  static const DurationUnit kUnits[] = {
      {"us", sim::kPicosPerMicro}, {"ms", sim::kPicosPerMilli}, {"s", sim::kPicosPerSecond}};
  for (const DurationUnit& u : kUnits) {
    const std::string_view suffix = u.suffix;
    // Requires at least one character before the suffix, so a lone "s" matches no unit and ends as
    // NotDecimal.
    if (s.size() <= suffix.size() || !s.ends_with(suffix)) continue;
    // Set before the number is read, because duration() needs the unit for its messages when the
    // number is refused. Both output pointers may be null.
    if (unit) *unit = u;
    DurationError e{};
    // The qualified name reaches the command line's parser, which this function's own name hides.
    // It gets the digits without the suffix, "1.5" for "1.5s", and the size of the unit in
    // picoseconds.
    const auto t = app::parse_duration(s.substr(0, s.size() - suffix.size()), u.picos, &e);
    if (!t && error) *error = e;
    return t;
  }
  if (error) *error = DurationError::NotDecimal;
  return std::nullopt;
}

bool parse_scenario(const std::string& text, const std::string& file, Scenario* out, std::string* error) {
  // Filled in locally and moved to *out at the end, so the caller's scenario is unchanged when the
  // file has a mistake.
  Scenario sc;
  sc.file = file;
  // The default, set before reading so that a "name" key can replace it.
  sc.name = stem(file);
  struct Source {
    // Makes the text visible to double_quoted() for the length of this call. The destructor clears
    // the pointer however the function is left, since `text` may be gone afterwards.
    explicit Source(const std::string& t) { source = &t; }
    ~Source() { source = nullptr; }
  } reading(text);
  // The readers report by throwing and the handlers below turn that into *error. DeepRecursion
  // must be caught before YAML::Exception, its base class, or its clearer message would not be
  // reached.
  try {
    const YAML::Node root = YAML::Load(text);
    // An empty file has no mapping at its root and ends here. read_map() would refuse it too, but
    // this message says what a scenario consists of.
    if (!root.IsMap()) fail(root, "a scenario is a mapping with name, board, timeout, vcd and steps");
    read_map(root, "the scenario",
             {{"name", [&](const YAML::Node& v) { sc.name = scalar(v, "name"); }},
              {"board", [&](const YAML::Node& v) { sc.board = read_board(v); }},
              {"timeout", [&](const YAML::Node& v) { sc.timeout = duration(v, "timeout"); }},
              {"char-delay", [&](const YAML::Node& v) { sc.char_delay = duration(v, "char-delay"); }},
              {"vcd", [&](const YAML::Node& v) { sc.vcd = scalar(v, "vcd"); }},
              {"steps",
               [&](const YAML::Node& v) {
                 // An empty list is refused as well: "steps" being required ensures the key, not
                 // that it holds anything.
                 if (!v.IsSequence() || v.size() == 0) fail(v, "steps must be a list of at least one step");
                 for (const auto& s : v) sc.steps.push_back(read_step(s));
               }}},
             {"steps"});
  } catch (const FileError& e) {
    *error = at(file, e.mark) + one_line(e.message);
    return false;
  } catch (const YAML::DeepRecursion& e) {  // its own words are only "bad file"
    *error = at(file, e.mark) + "lists and mappings nested too deeply: the YAML reader takes about 500 levels";
    return false;
  } catch (const YAML::Exception& e) {
    *error = at(file, e.mark) + e.msg;
    return false;
  }
  *out = std::move(sc);
  return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
  std::string text;
  // Reading is bounded by kMostScenarioBytes. On failure *error comes from the reader and nothing
  // is parsed; otherwise the path serves both as the prefix of messages and as the source of the
  // default name.
  if (!sim::read_regular_file(path, "a scenario file", kMostScenarioBytes, &text, error)) return false;
  return parse_scenario(text, path, out, error);
}

}  // namespace app::scenario
