// Cases observed without oracles; see observe.h.
#include "observe.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "board/board_pins.h"
#include "cli/escapes.h"

namespace fuzz {

namespace {

std::string quoted(std::string_view s) { return "\"" + app::escape(s) + "\""; }

std::string pin_text(const sim::PinChange& c) {
  char s[128];
  const char* name = sim::board_pin_name(c.port, c.pin);
  const int n = std::snprintf(s, sizeof s, "P%d.%d%s%s ", c.port, c.pin, name ? " " : "", name ? name : "");
  const sim::Waveform& w = c.carrying;
  if (w.periodic)
    std::snprintf(s + n, sizeof s - static_cast<size_t>(n), "pulses of %" PRIu64 " ps, %" PRIu64 " ps high",
                  static_cast<uint64_t>(w.period), static_cast<uint64_t>(w.high));
  else
    std::snprintf(s + n, sizeof s - static_cast<size_t>(n), "%d", w.level ? 1 : 0);
  return s;
}

std::string frame_text(const sim::SpiFrame& f) {
  char s[64];
  if (f.bits == 16)
    std::snprintf(s, sizeof s, "0x%04X -> 0x%04X", f.tx, f.rx);
  else
    std::snprintf(s, sizeof s, "0x%X -> 0x%X (%d bits)", f.tx, f.rx, f.bits);
  return s;
}

std::string bridge_text(int channel, const sim::BridgeState& b) {
  static const char* const kDrive[] = {"disabled", "forward", "reverse"};
  char s[160];
  std::snprintf(s, sizeof s, "ch%d %s %.4f %% %.3f Hz, control 0x%02X%s, diagnosis 0x%02X", channel,
                kDrive[static_cast<int>(b.drive)], b.duty_percent, b.frequency_hz, b.control,
                b.spi_control ? " (SIN)" : "", b.diagnosis);
  return s;
}

// The neighbourhood of the first difference of two texts, quoted.
std::string around(const std::string& s, size_t at) {
  const size_t from = at > 40 ? at - 40 : 0;
  const size_t to = std::min(s.size(), at + 80);
  return (from ? "..." : "") + quoted(s.substr(from, to - from)) + (to < s.size() ? "..." : "");
}

std::string ordinal(size_t n) {
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

std::optional<std::string> list_part(const char* what, const char* items, const std::vector<std::string>& now,
                                     const std::vector<std::string>& old) {
  if (now == old) return std::nullopt;
  size_t i = 0;
  while (i < now.size() && i < old.size() && now[i] == old[i]) ++i;
  std::string s = std::string(what) + ": ";
  if (i < now.size() && i < old.size())
    return s + "the " + ordinal(i + 1) + " of " + items + " is \"" + now[i] + "\" where the old image's is \"" +
           old[i] + "\"";
  const auto& longer = i < now.size() ? now : old;
  return s + std::to_string(now.size()) + " " + items + " where the old image has " + std::to_string(old.size()) +
         "; the " + ordinal(i + 1) + (i < now.size() ? "" : " of the old image's") + ": \"" + longer[i] + "\"";
}

std::vector<std::string> parts_of(const LineTrace& now, const LineTrace& old) {
  std::vector<std::string> parts;
  if (now.console != old.console) {
    size_t at = 0;
    while (at < now.console.size() && at < old.console.size() && now.console[at] == old.console[at]) ++at;
    parts.push_back("console: " + around(now.console, at) + " where the old image printed " + around(old.console, at));
  }
  for (const auto& p : {list_part("pins", "changes", now.pins, old.pins), list_part("SPI", "frames", now.spi, old.spi),
                        list_part("bridges", "changes", now.bridges, old.bridges)})
    if (p) parts.push_back(*p);
  if (now.end != old.end)
    parts.push_back("end: " + (now.end.empty() ? std::string("went on") : now.end) + " where the old image " +
                    (old.end.empty() ? std::string("went on") : old.end));
  return parts;
}

// The banner: what the console shows up to its first prompt.
std::string banner_of(const std::string& console) { return console.substr(0, console.find('>') + 1); }

}  // namespace

// --- ConsoleObserver ----------------------------------------------------------------

void ConsoleObserver::typed(uint8_t byte) {
  pending_ = byte == '\r' || byte == '\n';
  if (pending_) since_ = stalled_ = false;
}

void ConsoleObserver::output(uint8_t byte, sim::Time at) {
  last_ = byte;
  last_at_ = at;
  since_ |= pending_;
}

void ConsoleObserver::check_time(sim::Time now) {
  if (under_way() && now >= last_at_ + kSilence) stalled_ = true;
}

// --- CaseRecorder -------------------------------------------------------------------

void CaseRecorder::start(const sim::Board& b, bool typed_ahead) {
  record_ = CaseRecord{};
  record_.typed_ahead = typed_ahead;
  now_ = LineTrace{};
  out_mark_ = b.console_output().size();
  pin_mark_ = b.pin_history().size();
  spi_mark_ = b.spi_frames().size();
  active_ = true;
  open_ = false;
}

void CaseRecorder::take(const sim::Board& b) {
  const std::string& out = b.console_output();
  now_.console += out.substr(std::min(out_mark_, out.size()));
  out_mark_ = out.size();
  const auto& pins = b.pin_history();
  for (size_t i = pin_mark_; i < pins.size(); ++i)
    if (!pins[i].carrying.frame) now_.pins.push_back(pin_text(pins[i]));
  pin_mark_ = pins.size();
  const auto& frames = b.spi_frames();
  for (size_t i = spi_mark_; i < frames.size(); ++i) now_.spi.push_back(frame_text(frames[i]));
  spi_mark_ = frames.size();
}

void CaseRecorder::line(const sim::Board& b, const std::string& text) {
  if (open_) {
    take(b);
    record_.stretches.push_back(std::move(now_));
    now_ = LineTrace{};
  }
  open_ = true;
  record_.lines.push_back(text);
}

void CaseRecorder::bridge(int channel, const sim::BridgeState& s) {
  if (active_) now_.bridges.push_back(bridge_text(channel, s));
}

CaseRecord CaseRecorder::finish(const sim::Board& b) {
  take(b);
  record_.stretches.push_back(std::move(now_));
  now_ = LineTrace{};
  active_ = false;
  return std::move(record_);
}

// --- grouping and comparing -----------------------------------------------------------

std::string command_of(const std::string& typed_line, std::string& pending) {
  // The line editor: a backspace takes the last character back, a full
  // line drops the rest, a line end runs what it holds.
  std::string line = pending;
  bool ended = false;
  for (const char c : typed_line) {
    if (c == '\r' || c == '\n') {
      ended = true;
      break;
    }
    if (c == '\b') {
      if (!line.empty()) line.pop_back();
    } else if (line.size() < kLineMax) {
      line += c;
    }
  }
  pending = ended ? std::string() : line;
  const Expected e = expected_answer(line);
  if (e.answer == Answer::UnknownCommand) return "an unknown command word";
  if (e.word.empty()) return "an empty line";
  return quoted(e.word);
}

std::optional<Difference> compare(const CaseRecord& now, const CaseRecord& old) {
  const size_t n = std::max(now.stretches.size(), old.stretches.size());
  static const LineTrace kNone{"", {}, {}, {}, "ended before"};
  std::string pending;
  for (size_t k = 0; k < n; ++k) {
    const std::string line = k < now.lines.size() ? now.lines[k] : k < old.lines.size() ? old.lines[k] : "";
    std::string group = command_of(line, pending);
    const LineTrace& a = k < now.stretches.size() ? now.stretches[k] : kNone;
    const LineTrace& b = k < old.stretches.size() ? old.stretches[k] : kNone;
    if (a == b) continue;
    Difference d;
    d.stretch = k;
    d.parts = parts_of(a, b);
    if ((now.typed_ahead && k == 0 && banner_of(a.console) != banner_of(b.console)) || (k == 0 && now.lines.empty()))
      group = "power-on";
    d.group = group;
    d.what = (k < now.lines.size() ? quoted(line) + " (line " + std::to_string(k + 1) + "): " : std::string()) +
             d.parts.front();
    return d;
  }
  return std::nullopt;
}

}  // namespace fuzz
