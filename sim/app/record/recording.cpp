/*
 * Converts a session recording between its structures and text with one JSON object a line, and
 * compares the board's final state with the recorded one. header_line() and record_line() write;
 * load_recording() and parse_recording() read, handing the values to read_header(), read_input()
 * and read_end(), which report through one Fields object per line. The keys are spelled out on
 * both the writing and the reading side, so a new kind of input needs a case in input_json() and a
 * branch in read_input(). end_of() and differs() work on the End structure that the last record
 * carries.
 */
#include "record/recording.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/sha256.h"
#include "base/text_format.h"
#include "cli/duration.h"
#include "cli/escapes.h"

namespace app::record {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;  // what is written: keys in the order given
using sim::BoardInput;
using sim::format;
using K = BoardInput::Kind;

// The position is the register's number: "sp" is 13, "xpsr" 16 and "control" 20. register_name()
// and register_number() both rely on this order, so moving a name would change which register is
// meant.
constexpr const char* kRegisterNames[] = {"r0", "r1", "r2",   "r3",  "r4",  "r5",      "r6",
                                          "r7", "r8", "r9",   "r10", "r11", "r12",     "sp",
                                          "lr", "pc", "xpsr", "msp", "psp", "primask", "control"};

std::string seconds(sim::Time t) { return format_duration(t, sim::kPicosPerSecond); }
// Keeps the low eight bits: 0x1A5 is written as "A5".
std::string hex_byte(uint32_t v) { return format("%02X", v & 0xFF); }
std::string hex_word(uint32_t v) { return format("0x%08X", v); }

std::string hex_bytes(std::string_view bytes) {
  std::string s;
  // The cast stops a char above 0x7F from being widened as a negative number: byte 0xE9 gives
  // "e9", not "ffffffe9".
  for (const char c : bytes) s += format("%02x", static_cast<uint8_t>(c));
  return s;
}

ordered bridge_json(const sim::BridgeState& b) {
  return {{"drive", sim::drive_name(b.drive)},
          {"duty", b.duty_percent},
          {"freq", b.frequency_hz},
          {"spi", b.spi_control},
          {"control", b.control},
          {"diag", hex_byte(b.diagnosis)}};
}

ordered input_json(const BoardInput& in) {
  switch (in.kind) {
    // Typed bytes need not be valid UTF-8, which a JSON string must be, so each byte is written as
    // the code point of the same value: byte 0xE9 becomes U+00E9.
    case K::Console: return {{"console", bytes_to_utf8(in.bytes)}};
    case K::Break: return {{"break", seconds(in.duration)}};
    case K::FramingError: return {{"framing-error", hex_byte(in.value)}};
    case K::Diag: return {{"diag", {{"ch", in.channel}, {"value", hex_byte(in.value)}}}};
    case K::Revision: return {{"rev", {{"ch", in.channel}, {"value", hex_byte(in.value)}}}};
    case K::Bridges: return {{"bridges", in.value != 0}};
    case K::Memory: return {{"memory", {{"address", hex_word(in.address)}, {"bytes", hex_bytes(in.bytes)}}}};
    case K::BusWrite:
      return {{"bus-write", {{"address", hex_word(in.address)}, {"size", in.size}, {"value", hex_word(in.value)}}}};
    case K::BusRead: return {{"bus-read", {{"address", hex_word(in.address)}, {"size", in.size}}}};
    case K::Register: return {{"register", {{"name", register_name(in.reg)}, {"value", hex_word(in.value)}}}};
    case K::Reset: return {{"reset", true}};
    case K::HaltOnFault: return {{"halt-on-fault", in.value != 0}};
    case K::DiscardFault: return {{"discard-fault", true}};
    case K::Call: {
      // Starts as an array so that a call without arguments is written as []. A default value
      // would be written as null, which read_input() refuses.
      ordered args = ordered::array();
      for (const uint32_t a : in.args) args.push_back(hex_word(a));
      return {{"call", {{"address", hex_word(in.address)}, {"args", args}, {"timeout", seconds(in.duration)}}}};
    }
  }
  return {};
}

// --- reading ---------------------------------------------------------------------------

// A line's values, each read with the reason it is wrong; the first reason
// is the line's error.
class Fields {
 public:
  std::string error;

  // Returns false so that a reader can report and leave in one statement. Keeping the first reason
  // lets readers fetch several fields in a row and test them together afterwards.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // The result points into j, so it is good only while j lives. The key is looked for first
  // because indexing a const object with a missing key is undefined.
  const json* get(const json& j, const char* key, const char* what) {
    if (!j.is_object() || !j.contains(key)) {
      fail(std::string("no \"") + key + "\" (" + what + ")");
      return nullptr;
    }
    return &j[key];
  }

  std::optional<std::string> text(const json& j, const char* key, const char* what) {
    const json* v = get(j, key, what);
    if (!v) return std::nullopt;
    // The type is checked before the conversion, which would throw on a value of another type.
    if (!v->is_string()) {
      fail(std::string("\"") + key + "\" needs a string (" + what + ")");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  std::optional<uint64_t> count(const json& j, const char* key, const char* what) {
    const json* v = get(j, key, what);
    if (!v) return std::nullopt;
    // The parser marks whole numbers without a sign as unsigned, so -1 and 2.0 are both refused
    // here.
    if (!v->is_number_unsigned()) {
      fail(std::string("\"") + key + "\" needs a whole number (" + what + ")");
      return std::nullopt;
    }
    return v->get<uint64_t>();
  }

  std::optional<bool> flag(const json& j, const char* key, const char* what) {
    const json* v = get(j, key, what);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
      fail(std::string("\"") + key + "\" needs true or false (" + what + ")");
      return std::nullopt;
    }
    return v->get<bool>();
  }

  // Times are held as decimal text, not as JSON numbers, so a picosecond count does not pass
  // through a double.
  std::optional<sim::Time> time(const json& j, const char* key, const char* what) {
    const auto s = text(j, key, what);
    if (!s) return std::nullopt;
    DurationError e{};
    const auto t = parse_duration(*s, sim::kPicosPerSecond, &e);
    if (!t) fail(std::string("\"") + key + "\" needs seconds, not \"" + *s + "\" (" + what + ")");
    return t;
  }

  // Reads hex digits, with or without "0x", up to max. "0x1F" loses its prefix and gives 1 * 16 +
  // 15 = 31; "100" gives 256 and is refused where max is 0xFF.
  std::optional<uint32_t> hex(const json& j, const char* key, const char* what, uint32_t max) {
    const auto s = text(j, key, what);
    if (!s) return std::nullopt;
    std::string_view d = *s;
    // A bare "0x" is not stripped, so it fails on its 'x' instead of passing as an empty number.
    if (d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X')) d.remove_prefix(2);
    uint64_t v = 0;
    // Eight digits are the most a word can hold. A longer text may wrap v in the loop, but ok is
    // false by then and the value is not used.
    bool ok = !d.empty() && d.size() <= 8;
    for (const char c : d) {
      const int x = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                : -1;
      if (x < 0) ok = false;
      v = v * 16 + static_cast<uint64_t>(x < 0 ? 0 : x);
    }
    if (!ok || v > max) {
      fail(std::string("\"") + key + "\" needs " + (max == 0xFF ? "a byte" : "a word") + " in hex, not \"" + *s +
           "\" (" + what + ")");
      return std::nullopt;
    }
    return static_cast<uint32_t>(v);
  }

  std::optional<uint8_t> channel(const json& j, const char* what) {
    const auto c = count(j, "ch", what);
    // A missing or mistyped channel passes this test with its reason already noted by count(), and
    // comes out as nullopt below.
    if (c && (*c < 1 || *c > 2)) {
      fail(std::string("\"ch\" needs channel 1 or 2 (") + what + ")");
      return std::nullopt;
    }
    return c ? std::optional<uint8_t>(static_cast<uint8_t>(*c)) : std::nullopt;
  }

  std::optional<uint8_t> size(const json& j, const char* what) {
    const auto n = count(j, "size", what);
    if (n && *n != 1 && *n != 2 && *n != 4) {
      fail(std::string("\"size\" needs 1, 2 or 4 (") + what + ")");
      return std::nullopt;
    }
    return n ? std::optional<uint8_t>(static_cast<uint8_t>(*n)) : std::nullopt;
  }
};

// Turns pairs of hex digits into bytes: "0aff" gives 0x0A and 0xFF. An odd length is refused, and
// an empty text gives an empty string, which the memory record then rejects.
std::optional<std::string> from_hex_bytes(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    // sscanf alone would skip a leading space or take a sign, reading "+5" as 5, so both
    // characters are checked as digits too.
    if (std::sscanf(std::string(s.substr(i, 2)).c_str(), "%2x", &v) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(s[i])) || !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
      return std::nullopt;
    out += static_cast<char>(v);
  }
  return out;
}

// The input a record holds under `key`; false with f.error.
bool read_input(const std::string& key, const json& v, BoardInput* in, Fields& f) {
  // The Fields readers look a value up by key. Kinds whose value is a bare string or flag are
  // wrapped under "v" to use the same readers; kinds that hold an object are read from v directly.
  const json wrap = json{{"v", v}};
  if (key == "console") {
    in->kind = K::Console;
    const auto s = f.text(wrap, "v", "console: the bytes typed");
    if (!s) return false;
    if (!utf8_to_bytes(*s, &in->bytes) || in->bytes.empty())
      return f.fail("console needs bytes, as code points U+0000 to U+00FF");
    return true;
  }
  if (key == "break") {
    in->kind = K::Break;
    const auto t = f.time(wrap, "v", "break: how long the line is held low");
    // The 0 is a filler for the failed case: the false returned below makes the caller drop the
    // whole input.
    in->duration = t.value_or(0);
    return t.has_value();
  }
  if (key == "framing-error") {
    in->kind = K::FramingError;
    const auto b = f.hex(wrap, "v", "framing-error: the byte", 0xFF);
    in->value = b.value_or(0);
    return b.has_value();
  }
  if (key == "diag" || key == "rev") {
    in->kind = key == "diag" ? K::Diag : K::Revision;
    const char* what = key == "diag" ? "diag: {ch, value}" : "rev: {ch, value}";
    // Both fields are read before either is tested; if both are wrong, the channel's reason is the
    // one reported.
    const auto c = f.channel(v, what);
    const auto b = f.hex(v, "value", what, 0xFF);
    if (!c || !b) return false;
    in->channel = *c;
    in->value = *b;
    return true;
  }
  if (key == "bridges" || key == "halt-on-fault") {
    in->kind = key == "bridges" ? K::Bridges : K::HaltOnFault;
    const auto on = f.flag(wrap, "v", key == "bridges" ? "bridges: on the bus" : "halt-on-fault: on");
    in->value = on.value_or(false);
    return on.has_value();
  }
  if (key == "memory") {
    in->kind = K::Memory;
    const auto a = f.hex(v, "address", "memory: {address, bytes}", 0xFFFFFFFF);
    const auto s = f.text(v, "bytes", "memory: {address, bytes}");
    if (!a || !s) return false;
    const auto b = from_hex_bytes(*s);
    if (!b || b->empty()) return f.fail("memory: \"bytes\" needs pairs of hex digits");
    in->address = *a;
    in->bytes = *b;
    return true;
  }
  if (key == "bus-write" || key == "bus-read") {
    const bool write = key == "bus-write";
    in->kind = write ? K::BusWrite : K::BusRead;
    const char* what = write ? "bus-write: {address, size, value}" : "bus-read: {address, size}";
    const auto a = f.hex(v, "address", what, 0xFFFFFFFF);
    const auto n = f.size(v, what);
    // A read carries no value, so it gets 0 here and passes the shared test below.
    const auto x = write ? f.hex(v, "value", what, 0xFFFFFFFF) : std::optional<uint32_t>(0);
    if (!a || !n || !x) return false;
    in->address = *a;
    in->size = *n;
    in->value = *x;
    return true;
  }
  if (key == "register") {
    in->kind = K::Register;
    const auto name = f.text(v, "name", "register: {name, value}");
    const auto x = f.hex(v, "value", "register: {name, value}", 0xFFFFFFFF);
    if (!name || !x) return false;
    const auto r = register_number(*name);
    if (!r)
      return f.fail("register: no register \"" + *name + "\" (r0-r12, sp, lr, pc, xpsr, msp, psp, primask, control)");
    in->reg = *r;
    in->value = *x;
    return true;
  }
  if (key == "reset" || key == "discard-fault") {
    in->kind = key == "reset" ? K::Reset : K::DiscardFault;
    const auto on = f.flag(wrap, "v", key == "reset" ? "reset: true" : "discard-fault: true");
    // A flag of false would record something that did not happen, so it is refused. A missing or
    // mistyped flag has its reason already and falls through to the return.
    if (on && !*on) return f.fail(key + " needs true");
    return on.has_value();
  }
  if (key == "call") {
    in->kind = K::Call;
    const char* what = "call: {address, args, timeout}";
    const auto a = f.hex(v, "address", what, 0xFFFFFFFF);
    const auto t = f.time(v, "timeout", what);
    const json* args = f.get(v, "args", what);
    if (!a || !t || !args) return false;
    if (!args->is_array() || args->size() > 4) return f.fail("call: \"args\" needs a list of at most four words");
    for (const json& x : *args) {
      // Each argument is wrapped in a small object because hex() reads by key. One bad word fails
      // the whole record.
      const auto w = f.hex(json{{"arg", x}}, "arg", what, 0xFFFFFFFF);
      if (!w) return false;
      in->args.push_back(*w);
    }
    in->address = *a;
    in->duration = *t;
    return true;
  }
  return f.fail("unknown record \"" + key + "\"");
}

bool read_bridge(const json& j, sim::BridgeState* b, Fields& f) {
  const char* what = "a bridge: {drive, duty, freq, spi, control, diag}";
  const auto drive = f.text(j, "drive", what);
  const json* duty = f.get(j, "duty", what);
  const json* freq = f.get(j, "freq", what);
  const auto spi = f.flag(j, "spi", what);
  const auto control = f.count(j, "control", what);
  const auto diag = f.hex(j, "diag", what, 0xFF);
  // duty and freq are pointers and are dereferenced next, so this test has to come first.
  if (!drive || !duty || !freq || !spi || !control || !diag) return false;
  if (!duty->is_number() || !freq->is_number()) return f.fail("a bridge's duty and freq need numbers");
  if (*drive == "forward")
    b->drive = sim::BridgeDrive::Forward;
  else if (*drive == "reverse")
    b->drive = sim::BridgeDrive::Reverse;
  else if (*drive == "disabled")
    b->drive = sim::BridgeDrive::Disabled;
  else
    return f.fail("a bridge's drive is forward, reverse or disabled, not \"" + *drive + "\"");
  b->duty_percent = duty->get<double>();
  b->frequency_hz = freq->get<double>();
  b->spi_control = *spi;
  b->control = static_cast<uint8_t>(*control);
  b->diagnosis = static_cast<uint8_t>(*diag);
  return true;
}

bool read_end(const json& v, End* e, Fields& f) {
  const char* what = "end: {console, pins, bridges}";
  const json* console = f.get(v, "console", what);
  const auto pins = f.text(v, "pins", what);
  const json* bridges = f.get(v, "bridges", what);
  // The nested objects are read only after this test, since console and bridges are null when
  // their keys are missing.
  if (!console || !pins || !bridges) return false;
  const auto bytes = f.count(*console, "bytes", "end's console: {bytes, sha256}");
  const auto hash = f.text(*console, "sha256", "end's console: {bytes, sha256}");
  const auto present = f.flag(*bridges, "present", "end's bridges: {present, ch1, ch2}");
  const json* ch1 = f.get(*bridges, "ch1", "end's bridges: {present, ch1, ch2}");
  const json* ch2 = f.get(*bridges, "ch2", "end's bridges: {present, ch1, ch2}");
  if (!bytes || !hash || !present || !ch1 || !ch2) return false;
  e->console_bytes = *bytes;
  e->console_hash = *hash;
  e->pins_hash = *pins;
  e->bridges_present = *present;
  // Channels count from 1 in the file and from 0 in the array. If channel 1 is wrong, channel 2 is
  // not read.
  return read_bridge(*ch1, &e->bridges[0], f) && read_bridge(*ch2, &e->bridges[1], f);
}

bool read_header(const json& j, Header* h, Fields& f) {
  // The format name is judged before the version, and the version before the other keys. A foreign
  // file is thus called foreign, and another version is named as such instead of failing on some
  // key it lacks.
  if (!j.is_object() || !j.contains("format") || j["format"] != kFormat)
    return f.fail(std::string("not a recording of bridgeterm-sim (its first line names the format \"") + kFormat +
                  "\")");
  const auto version = f.count(j, "version", "the format's version");
  if (!version) return false;
  if (*version != static_cast<uint64_t>(kVersion))
    return f.fail(format("version %llu of the recording format; this bridgeterm-sim reads version %d",
                         static_cast<unsigned long long>(*version), kVersion));
  h->version = kVersion;
  const json* image = f.get(j, "image", "the image: {path, sha256}");
  const json* board = f.get(j, "board", "the board's options");
  const json* start = f.get(j, "start", "how the run started");
  if (!image || !board || !start) return false;
  h->program = j.value("program", "");
  const auto path = f.text(*image, "path", "the image: {path, sha256}");
  const auto hash = f.text(*image, "sha256", "the image: {path, sha256}");
  const char* bw = "the board: {bridges, bridge1-rev, bridge2-rev, check-alignment, console-baud}";
  const auto bridges = f.flag(*board, "bridges", bw);
  const auto rev1 = f.hex(*board, "bridge1-rev", bw, 0xFF);
  const auto rev2 = f.hex(*board, "bridge2-rev", bw, 0xFF);
  const auto align = f.flag(*board, "check-alignment", bw);
  const auto baud = f.count(*board, "console-baud", bw);
  if (!path || !hash || !bridges || !rev1 || !rev2 || !align || !baud) return false;
  h->image_path = *path;
  h->image_hash = *hash;
  h->board.bridges = *bridges;
  h->board.bridge_rev[0] = static_cast<uint8_t>(*rev1);
  h->board.bridge_rev[1] = static_cast<uint8_t>(*rev2);
  h->board.check_alignment = *align;
  h->board.console_baud = static_cast<uint32_t>(*baud);
  // A run from power-on leaves h->start untouched; header_line() writes "power-on" when the
  // snapshot name is empty. Any other value must be an object with the snapshot file and its hash.
  if (start->is_string() && *start == "power-on") return true;
  const auto file = f.text(*start, "snapshot", "start: \"power-on\" or {snapshot, sha256}");
  const auto shash = f.text(*start, "sha256", "start: \"power-on\" or {snapshot, sha256}");
  if (!file || !shash) return false;
  h->start = Start{*file, *shash};
  return true;
}

// The keys a record may hold beside its one kind.
bool is_moment_key(const std::string& k) { return k == "t" || k == "n"; }

}  // namespace

// A number past the table gives "?", a name that register_number() does not accept.
const char* register_name(uint8_t reg) { return reg < std::size(kRegisterNames) ? kRegisterNames[reg] : "?"; }

std::optional<uint8_t> register_number(std::string_view name) {
  for (size_t i = 0; i < std::size(kRegisterNames); ++i)
    if (name == kRegisterNames[i]) return static_cast<uint8_t>(i);
  // The plain numbers of sp, lr and pc are accepted when reading, though register_name() gives the
  // short names.
  if (name == "r13") return 13;
  if (name == "r14") return 14;
  if (name == "r15") return 15;
  return std::nullopt;
}

std::string header_line(const Header& h) {
  ordered j = {{"format", kFormat},
               {"version", h.version},
               {"program", h.program},
               {"image", {{"path", h.image_path}, {"sha256", h.image_hash}}},
               {"board",
                {{"bridges", h.board.bridges},
                 {"bridge1-rev", hex_byte(h.board.bridge_rev[0])},
                 {"bridge2-rev", hex_byte(h.board.bridge_rev[1])},
                 {"check-alignment", h.board.check_alignment},
                 {"console-baud", h.board.console_baud}}}};
  if (h.start.snapshot.empty())
    j["start"] = "power-on";
  else
    j["start"] = {{"snapshot", h.start.snapshot}, {"sha256", h.start.hash}};
  // Compact output with non-ASCII characters escaped. A line break inside a string is escaped as
  // well, so the one added here is the only one, and parse_recording() can split the text at line
  // breaks.
  return j.dump(-1, ' ', true) + "\n";
}

std::string record_line(const Record& r) {
  // The moment first, then what came: written out by hand so that every
  // line reads the same way ("t", "n", the kind).
  std::string line = "{\"t\":\"" + seconds(r.at) + "\",\"n\":" + std::to_string(r.instructions) + ",";
  ordered what;
  if (const auto* in = std::get_if<BoardInput>(&r.what)) {
    what = input_json(*in);
  } else if (const auto* b = std::get_if<Back>(&r.what)) {
    what = {{"back", {{"inputs", b->to.inputs}, {"t", seconds(b->to.at)}, {"n", b->to.instructions}}}};
  } else if (const auto* s = std::get_if<Restore>(&r.what)) {
    what = {{"restore", {{"file", s->file}, {"sha256", s->hash}}}};
  } else if (const auto* e = std::get_if<End>(&r.what)) {
    what = {{"end",
             {{"console", {{"bytes", e->console_bytes}, {"sha256", e->console_hash}}},
              {"pins", e->pins_hash},
              {"bridges",
               {{"present", e->bridges_present},
                {"ch1", bridge_json(e->bridges[0])},
                {"ch2", bridge_json(e->bridges[1])}}}}}};
  }
  // For a reset after 42 instructions, line ends in "n":42, and body is {"reset":true}. Without
  // its first brace the body continues the object that line opened, and its last brace closes
  // both.
  const std::string body = what.dump(-1, ' ', true);
  return line + body.substr(1) + "\n";  // the kind's object without its opening brace
}

// Sums up what the board shows, for the end record and for the check against it. Console and pins
// are reduced to hashes, so a replay can tell that they differ without the recording holding their
// contents.
End end_of(const sim::Board& board) {
  End e;
  const std::string& out = board.console_output();
  e.console_bytes = out.size();
  e.console_hash = sim::sha256_hex(out);
  sim::Sha256 pins;
  for (int port = 0; port < sim::kPorts; ++port)
    for (int pin = 0; pin < sim::kPinsPerPort; ++pin) {
      const sim::Waveform& w = board.net(port, pin);
      // Widening the fields to 64 bits gives 48 bytes a pin with no padding, whose bytes could
      // vary between runs. The order of fields, pins and ports is part of the hash: changing it
      // makes earlier recordings differ at their end.
      const uint64_t fields[] = {w.periodic, w.level, w.frame, w.phase, w.period, w.high};
      pins.add(fields, sizeof fields);
    }
  e.pins_hash = pins.hex();
  e.bridges[0] = board.bridge(1);
  e.bridges[1] = board.bridge(2);
  e.bridges_present = board.bridges_present();
  return e;
}

// Names the first difference between the recorded state and the board's, or returns an empty text
// if there is none. The byte count is compared before the hash, because the two counts say more
// than a mere mismatch.
std::string differs(const End& want, const End& got) {
  if (want.console_bytes != got.console_bytes)
    return format("the console printed %llu bytes, not %llu", static_cast<unsigned long long>(got.console_bytes),
                  static_cast<unsigned long long>(want.console_bytes));
  if (want.console_hash != got.console_hash) return "the console printed other bytes";
  if (want.pins_hash != got.pins_hash) return "the pins carry something else";
  if (want.bridges_present != got.bridges_present)
    return std::string("the bridge devices are ") + (got.bridges_present ? "on" : "off") + " the bus";
  for (int ch = 0; ch < 2; ++ch) {
    const sim::BridgeState &a = want.bridges[ch], &b = got.bridges[ch];
    // Duty and frequency are compared exactly, without a tolerance: the replay is expected to
    // reach the very same values.
    if (a.drive != b.drive || a.duty_percent != b.duty_percent || a.frequency_hz != b.frequency_hz ||
        a.spi_control != b.spi_control || a.control != b.control || a.diagnosis != b.diagnosis)
      return format("channel %d's bridge %s %.2f %% %.2f Hz, not %s %.2f %% %.2f Hz", ch + 1, sim::drive_name(b.drive),
                    b.duty_percent, b.frequency_hz, sim::drive_name(a.drive), a.duty_percent, a.frequency_hz);
  }
  return {};
}

// Goes through the text line by line: the first line must be the header, and each later one a
// record. On failure *error holds "FILE:LINE: reason" and *out may be partly filled. An unfinished
// last line is an error unless cut_ok is set.
bool parse_recording(std::string_view text, const std::string& file, Recording* out, std::string* error, bool cut_ok) {
  *out = Recording{};
  auto fail = [&](int line, const std::string& why) {
    *error = format("%s:%d: ", file.c_str(), line) + why;
    return false;
  };
  size_t pos = 0;
  int line = 0;
  bool have_header = false;
  sim::Time last_at = 0;
  uint64_t last_n = 0;
  bool order_known = true;  // after a restore from a file the time is the file's
  uint64_t standing = 0;    // inputs of the history that still stand
  while (pos < text.size()) {
    ++line;
    const size_t nl = text.find('\n', pos);
    const bool complete = nl != std::string_view::npos;
    const std::string_view raw = text.substr(pos, complete ? nl - pos : std::string_view::npos);
    pos = complete ? nl + 1 : text.size();
    if (!complete) {
      // With cut_ok the unfinished line is dropped and the full lines before it stand; ended stays
      // false if no end record was among them. A header that is itself cut short is still an
      // error, as nothing can be replayed without it.
      if (cut_ok && have_header) break;
      return fail(line, "the line is cut short (no end of line): the file was truncated");
    }
    if (out->ended) return fail(line, "a record after the end record");
    // The last argument turns exceptions off: bad JSON, an empty line included, comes back as a
    // discarded value.
    json j = json::parse(raw, nullptr, false);
    if (j.is_discarded()) return fail(line, "not a JSON object");
    Fields f;
    if (!have_header) {
      if (!read_header(j, &out->header, f)) return fail(line, f.error);
      have_header = true;
      out->lines = line;
      continue;
    }
    if (!j.is_object()) return fail(line, "not a JSON object");
    Record r;
    r.line = line;
    const auto at = f.time(j, "t", "the record's simulated time in seconds");
    const auto n = f.count(j, "n", "the instructions retired by then");
    if (!at || !n) return fail(line, f.error);
    r.at = *at;
    r.instructions = *n;
    std::string key;
    // Finds the one key besides "t" and "n". A line with both "break" and "reset" is refused by
    // naming the two, and a key of unknown kind is left to read_input() to refuse.
    for (const auto& [k, v] : j.items()) {
      if (is_moment_key(k)) continue;
      if (!key.empty()) return fail(line, "one record holds one thing, not \"" + key + "\" and \"" + k + "\"");
      key = k;
    }
    if (key.empty()) return fail(line, "a record with nothing in it");
    const json& v = j[key];
    // Records may share a moment, with the instruction count deciding within one time: after 2 s
    // and 100 instructions, 2 s and 100 is accepted and 2 s and 99 is not.
    if (order_known && (r.at < last_at || (r.at == last_at && r.instructions < last_n)))
      return fail(line, "time " + seconds(r.at) + " s (" + std::to_string(r.instructions) +
                            " instructions) is before the previous record's " + seconds(last_at) + " s (" +
                            std::to_string(last_n) + "): the records are out of order");
    order_known = true;
    last_at = r.at;
    last_n = r.instructions;
    if (key == "back") {
      Back b;
      const auto inputs = f.count(v, "inputs", "back: {inputs, t, n}");
      const auto t = f.time(v, "t", "back: {inputs, t, n}");
      const auto bn = f.count(v, "n", "back: {inputs, t, n}");
      if (!inputs || !t || !bn) return fail(line, f.error);
      // Going back can only drop inputs. After three inputs, a step back to 1 leaves one standing,
      // and a later step back to 2 is refused until another input has been added.
      if (*inputs > standing)
        return fail(line, format("back to after input %llu of a history of %llu",
                                 static_cast<unsigned long long>(*inputs), static_cast<unsigned long long>(standing)));
      b.to = Moment{*inputs, *t, *bn};
      standing = *inputs;
      // Order now counts from the moment returned to. After a step back made at 5 s to 1 s, a
      // record at 3 s is in order.
      last_at = *t;
      last_n = *bn;
      r.what = b;
    } else if (key == "restore") {
      Restore s;
      const auto fname = f.text(v, "file", "restore: {file, sha256}");
      const auto hash = f.text(v, "sha256", "restore: {file, sha256}");
      if (!fname || !hash) return fail(line, f.error);
      s.file = *fname;
      s.hash = *hash;
      r.what = s;
      // A restore is an entry of the history like an input, so it counts among those a later step
      // back can keep.
      ++standing;
      order_known = false;
    } else if (key == "end") {
      End e;
      if (!read_end(v, &e, f)) return fail(line, f.error);
      r.what = e;
      out->ended = true;
    } else {
      BoardInput in;
      if (!read_input(key, v, &in, f)) return fail(line, f.error);
      // The input carries its moment too, a copy of the record's.
      in.at = r.at;
      in.instructions = r.instructions;
      // A reset starts the board's time and instruction count again, so the next record may be
      // earlier than the reset itself.
      if (in.kind == K::Reset) {
        last_at = 0;
        last_n = 0;
      }
      r.what = std::move(in);
      ++standing;
    }
    out->records.push_back(std::move(r));
    out->lines = line;
  }
  // Reached without a header only when the text is empty, since any first line either becomes the
  // header or fails above.
  if (!have_header) return fail(1, "empty: no header line");
  return true;
}

// Reads the whole file into memory and parses it. Binary mode keeps the bytes as they are on disk,
// and an empty file is left to parse_recording() to report.
bool load_recording(const std::string& path, Recording* out, std::string* error, bool cut_ok) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  return parse_recording(ss.str(), path, out, error, cut_ok);
}

}  // namespace app::record
