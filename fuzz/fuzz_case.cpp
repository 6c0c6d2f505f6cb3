// Fuzz cases and their generator; see fuzz_case.h.
#include "fuzz_case.h"

#include <cstdio>
#include <iterator>

namespace fuzz {

std::vector<std::string> sim_options(const Case& c) {
  std::vector<std::string> o{"--char-delay", std::to_string(c.char_delay_ms)};
  if (!c.wait_prompt) o.push_back("--no-wait-prompt");
  for (int i = 0; i < 2; ++i) {
    char hex[8];
    if (c.diag[i]) {
      std::snprintf(hex, sizeof hex, "%02X", *c.diag[i]);
      o.insert(o.end(), {"--bridge" + std::to_string(i + 1) + "-diag", hex});
    }
    if (c.rev[i]) {
      std::snprintf(hex, sizeof hex, "%02X", *c.rev[i]);
      o.insert(o.end(), {"--bridge" + std::to_string(i + 1) + "-rev", hex});
    }
  }
  if (!c.bridges) o.push_back("--no-bridges");
  return o;
}

std::vector<std::string> input_lines(const std::string& input) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < input.size()) {
    const size_t end = input.find_first_of("\r\n", pos);
    const size_t stop = end == std::string::npos ? input.size() : end + 1;
    lines.push_back(input.substr(pos, stop - pos));
    pos = stop;
  }
  return lines;
}

// splitmix64: every seed, 0 included, gives a full-period, well-mixed stream.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint32_t Rng::below(uint32_t n) { return n ? static_cast<uint32_t>((next() >> 32) * n >> 32) : 0; }

bool Rng::chance(uint32_t percent) { return below(100) < percent; }

namespace {

// --- the command language ----------------------------------------------------------

constexpr const char* kChannelWords[] = {"dis", "e", "d", "dir", "f", "r", "oldis", "sin", "sen", "sdir", "spwm"};
constexpr const char* kPlainWords[] = {"dia", "res", "rev", "ctrl"};
// The help table is the longest answer (about 0.23 s of the line), always
// the same: asked for now and then.
constexpr const char* kHelpWords[] = {"help", "?"};
// Words next to the table's: case, prefixes, suffixes, neighbours.
constexpr const char* kNearWords[] = {"DIS", "Dis",    "di", "diss", "dirr", "pw",   "pwmm",  "PWM",  "sp",  "spii",
                                      "S",   "HELP",   "he", "??",   "Dia",  "dias", "re",    "revv", "ctr", "ctrl1",
                                      "old", "oldiss", "si", "se",   "sdi",  "spw",  "spwm1", "x",    "E",   "F",
                                      "R",   "D",      "ps", "sn",   "dis1", "d1",   "e2"};
// Channels and levels: the right ones, and those next to them.
constexpr const char* kBadChannels[] = {"0", "3", "", "12", "-1", "01", "a", "+1", "1.", "2\t", "9", "\x7f", "11"};
constexpr const char* kBadLevels[] = {"2", "", "01", "-0", "10", "x", "+1", "1.0", "00", "\t1"};
// Numbers for pwm at, below and past its limits and those of strtol and
// the unsigned 32-bit conversion, and forms strtol reads in its own way.
constexpr const char* kDuties[] = {
    "0",   "50",         "100",        "101",        "99",         "1",          "-1",
    "-5",  "2147483647", "2147483648", "4294967295", "4294967296", "4294967396", "99999999999999999999",
    "+50", "50%",        "1e2",        "0x10",       "-0",         "007",        "-4294967196",
    "",    "--1",        "5 0"};
constexpr const char* kFrequencies[] = {
    "0",      "1",      "1000",       "29999",      "30000",      "30001",       "65535",
    "65536",  "-1",     "4294967295", "4294967296", "2147483648", "-2147483648", "31250",
    "15625",  "100000", "",           "+30000",     "3e4",        "30000Hz",     "99999999999999999999",
    "0030000"};
// SPI words: each command code in both bytes, write-control frames with
// control bits, and all ones.
constexpr const char* kFrames[] = {"0000", "2020", "6060", "8080", "E0E0", "FFFF", "E8E8", "FCFC", "E1E2",
                                   "9F9F", "4040", "A0A0", "C0C0", "2A2A", "2a2a", "DFDF", "EfEf"};
constexpr char kHexDigits[] = "0123456789ABCDEFabcdef";
// Bytes the line editor treats in its own way, and those around them.
constexpr uint8_t kSpecialBytes[] = {0x00, 0x08, 0x08, 0x08, 0x7F, 0xFF, 0x09, 0x1B, 0x20, 0x80, 0x0B, 0x0C, 0x01};
// Diagnosis bytes: every failure text, the flags, none, all.
constexpr uint8_t kDiagBytes[] = {0xD3, 0xDC, 0x5F, 0x00, 0xFF, 0xDE, 0xDD, 0xDB, 0xDA, 0xD9,
                                  0xD7, 0xD6, 0xD5, 0x9F, 0xCF, 0x1F, 0x7F, 0xDF, 0x10, 0x20};

bool ends_line(const std::string& s) { return !s.empty() && (s.back() == '\r' || s.back() == '\n'); }

std::string number(Rng& r, uint32_t below) { return std::to_string(r.below(below)); }

std::string channel(Rng& r) { return r.chance(75) ? (r.chance(50) ? "1" : "2") : r.pick(kBadChannels); }
std::string level(Rng& r) { return r.chance(75) ? (r.chance(50) ? "0" : "1") : r.pick(kBadLevels); }

std::string hex_word(Rng& r) {
  if (r.chance(40)) return r.pick(kFrames);
  const uint32_t len = r.chance(80) ? 4 : r.below(7);
  std::string s;
  for (uint32_t i = 0; i < len; ++i)
    s += r.chance(92) ? kHexDigits[r.below(sizeof kHexDigits - 1)] : static_cast<char>("GgXz-. "[r.below(7)]);
  return s;
}

std::string random_bytes(Rng& r, uint32_t n, bool printable) {
  std::string s;
  for (uint32_t i = 0; i < n; ++i)
    s += printable ? static_cast<char>(0x20 + r.below(0x5F)) : static_cast<char>(r.below(256));
  return s;
}

// A command line without its line end.
std::string command(Rng& r) {
  const uint32_t kind = r.below(100);
  if (kind < 38) {  // a pin or control-bit command
    const std::string w = r.pick(kChannelWords);
    const bool two_args = w == "dis" || w == "dir" || w.size() > 2;
    std::string s = w + " " + channel(r);
    if (two_args || r.chance(10)) s += " " + level(r);
    return s;
  }
  if (kind < 56) {  // pwm
    std::string s = "pwm " + channel(r);
    if (r.chance(90)) s += " " + (r.chance(60) ? number(r, 121) : std::string(r.pick(kDuties)));
    if (r.chance(85)) s += " " + (r.chance(50) ? number(r, 33000) : std::string(r.pick(kFrequencies)));
    return s;
  }
  if (kind < 68) return std::string(r.chance(70) ? "spi " : "s ") + hex_word(r);
  if (kind < 86) return r.chance(4) ? r.pick(kHelpWords) : r.pick(kPlainWords);
  if (kind < 93) {  // near misses, with or without arguments
    std::string s = r.pick(kNearWords);
    if (r.chance(50)) s += " " + channel(r);
    return s;
  }
  return random_bytes(r, 1 + r.below(12), true);
}

// Spacing that the tokenizer cuts in its own way: doubled, leading and
// trailing spaces, a tab for one.
void respace(Rng& r, std::string& s) {
  if (s.empty()) return;
  const uint32_t how = r.below(4);
  const size_t at = s.find(' ');
  if (how == 0 && at != std::string::npos) s.insert(at, " ");
  if (how == 1) s.insert(0, " ");
  if (how == 2) s += " ";
  if (how == 3 && at != std::string::npos) s[at] = '\t';
}

// Bytes the line editor treats in its own way, put in at random places;
// backspaces that take back typed characters (or more than there are).
void mutate(Rng& r, std::string& s) {
  const uint32_t n = 1 + r.below(3);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = s.empty() ? 0 : r.below(static_cast<uint32_t>(s.size() + 1));
    switch (r.below(4)) {
      case 0: s.insert(at, 1, static_cast<char>(r.pick(kSpecialBytes))); break;
      case 1: s.insert(at, std::string(1 + r.below(r.chance(20) ? 25 : 3), '\b')); break;
      case 2:
        if (!s.empty()) s.erase(r.below(static_cast<uint32_t>(s.size())), 1);
        break;
      default: s.insert(at, 1, static_cast<char>(r.below(256))); break;
    }
  }
}

std::string line(Rng& r) {
  std::string s;
  const uint32_t kind = r.below(100);
  if (kind < 72) {
    s = command(r);
  } else if (kind < 80) {  // at and past the 19 characters a line holds
    s = command(r);
    const uint32_t want = r.chance(50) ? 18 + r.below(4) : 19 + r.below(30);
    while (s.size() < want) s += r.chance(70) ? static_cast<char>('a' + r.below(26)) : ' ';
  } else if (kind < 86) {
    s = random_bytes(r, r.below(24), false);
  } else if (kind < 92) {
    s = std::string(r.below(4), ' ');  // empty, or spaces only
  } else {
    s = command(r);
    s += r.chance(50) ? "\x7f" : "\xff";
  }
  if (r.chance(15)) respace(r, s);
  if (r.chance(20)) mutate(r, s);
  // The line end: CR as a terminal sends it; LF, CRLF, LFCR; none.
  const uint32_t end = r.below(100);
  if (end < 72)
    s += '\r';
  else if (end < 80)
    s += '\n';
  else if (end < 90)
    s += "\r\n";
  else if (end < 93)
    s += "\n\r";
  // else none: the line runs on into the next
  return s;
}

}  // namespace

std::string generate_line(Rng& r) { return line(r); }

const std::vector<std::string>& grammar_tokens() {
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> t{"pwm", "spi", "s", "1", "2", "0"};
    const auto add = [&t](const auto& table) {
      for (const char* w : table) t.emplace_back(w);
    };
    add(kChannelWords);
    add(kPlainWords);
    add(kHelpWords);
    add(kNearWords);
    add(kBadChannels);
    add(kBadLevels);
    add(kDuties);
    add(kFrequencies);
    add(kFrames);
    return t;
  }();
  return tokens;
}

const std::vector<uint8_t>& special_bytes() {
  static const std::vector<uint8_t> bytes(std::begin(kSpecialBytes), std::end(kSpecialBytes));
  return bytes;
}

uint8_t generate_diag(Rng& r) { return r.chance(80) ? r.pick(kDiagBytes) : static_cast<uint8_t>(r.below(256)); }

Case generate(uint64_t seed, uint64_t index) {
  // The case's own stream: the seed and the index mixed, so that
  // neighbouring cases and seeds share nothing.
  Rng mix(seed ^ 0xA0761D6478BD642Full);
  for (int i = 0; i < 2; ++i) mix.next();
  Rng r(mix.next() ^ (index * 0xE7037ED1A0B428DBull));
  Case c;
  // How the lines are typed: as a person does, faster than the tick, at
  // the line's own speed (bursts into the 8-character receive FIFO), or
  // each line straight after the last (type-ahead, from power-on).
  const uint32_t pace = r.below(100);
  if (pace < 55)
    c.char_delay_ms = 15;
  else if (pace < 67)
    c.char_delay_ms = 10 + r.below(10);
  else if (pace < 85)
    c.char_delay_ms = 1 + r.below(9);
  else
    c.char_delay_ms = 0;
  c.wait_prompt = !r.chance(8);
  // Failures the devices report from the start, other revisions, no devices.
  if (r.chance(25)) {
    const uint32_t which = r.below(3);
    for (int i = 0; i < 2; ++i)
      if (which == 2 || which == static_cast<uint32_t>(i)) c.diag[i] = r.chance(80) ? r.pick(kDiagBytes) : r.below(256);
  }
  if (r.chance(8)) c.rev[r.below(2)] = static_cast<uint8_t>(r.below(256));
  if (r.chance(5)) {  // no devices: nothing to report a failure or a revision
    c.bridges = false;
    c.diag = {};
    c.rev = {};
  }

  const uint32_t lines = 1 + (r.chance(45) ? 1 + r.below(r.chance(20) ? 6 : 2) : 0);
  // Faster than the tick, a line longer than the 8-character receive FIFO
  // loses characters, its line end among them as often as not: most burst
  // lines fit.
  const bool fitting = c.char_delay_ms < 10 && c.wait_prompt && r.chance(60);
  for (uint32_t i = 0; i < lines; ++i) {
    std::string l = line(r);
    if (fitting && l.size() > 8) l = l.substr(0, 7) + (ends_line(l) ? l.substr(l.size() - 1) : "");
    c.input += l;
  }
  return c;
}

}  // namespace fuzz
