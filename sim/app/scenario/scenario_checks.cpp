// Checks of scenario steps; see scenario_checks.h.
#include "scenario/scenario_checks.h"

#include <cmath>

#include "output/stats.h"

namespace app::scenario {

namespace {

// Within a relative tolerance of the expected value (and of rounding).
bool near(double seen, double expected, double tolerance) {
  // The tolerance is a fraction, so 0.005 around an expected 1000 accepts 995 to 1005. The fixed
  // 1e-9 matters when the expected value is 0: the relative part is then 0 too, and a tiny
  // rounding residue would otherwise fail.
  return std::fabs(seen - expected) <= tolerance * std::fabs(expected) + 1e-9;
}

std::string tolerance_text(double t) { return format("within %g %%", t * 100.0); }

// Duty and frequency, each when given: "50.00 % 1000.00 Hz".
std::string figures(const std::optional<double>& duty, const std::optional<double>& hz, bool hz_first) {
  // A figure that is not given becomes an empty text, so the join below puts a space between two
  // figures and none beside a single one. With neither given the result is empty, by which the
  // callers know to leave the tolerance out as well.
  std::string d = duty ? format("%.2f %%", *duty) : "";
  std::string f = hz ? format("%.2f Hz", *hz) : "";
  std::string a = hz_first ? f : d, b = hz_first ? d : f;
  return a.empty() ? b : b.empty() ? a : a + " " + b;
}

}  // namespace

std::string describe_bridge(int channel, const sim::BridgeState& s) {
  if (s.drive == sim::BridgeDrive::Disabled) return format("ch%d disabled", channel);
  return format("ch%d %s %.2f %% %.2f Hz", channel, sim::drive_name(s.drive), s.duty_percent, s.frequency_hz);
}

std::string describe_frames(const std::vector<sim::SpiFrame>& frames, size_t from, size_t limit) {
  std::string s;
  // An index past the end counts as no frames; without the test the unsigned subtraction would
  // wrap to a huge count.
  const size_t n = frames.size() > from ? frames.size() - from : 0;
  size_t first = from;
  // With 12 frames, `from` 2 and a limit of 8, n is 10, so the listing starts at index 4 and opens
  // with "(2 before) ".
  if (n > limit) {
    first = frames.size() - limit;
    s = format("(%zu before) ", n - limit);
  }
  for (size_t i = first; i < frames.size(); ++i)
    s += format("%stx=0x%04X rx=0x%04X", i == first ? "" : ", ", frames[i].tx, frames[i].rx);
  return s;
}

Verdict check_pin(const sim::Board& board, const PinRef& pin, bool level) {
  const bool seen = board.pin(pin.port, pin.pin);
  const std::string numbered = format("P%d.%d", pin.port, pin.pin);
  // A pin without a board name carries its number as its name, and the test keeps that from being
  // printed twice.
  const std::string name = pin.name == numbered ? numbered : pin.name + " (" + numbered + ")";
  return Verdict{seen == level, name + (seen ? " 1" : " 0"), name + (level ? " 1" : " 0")};
}

Verdict check_bridge(const sim::Board& board, const BridgeExpect& e) {
  const sim::BridgeState s = board.bridge(e.channel);
  Verdict v;
  v.seen = describe_bridge(e.channel, s);
  if (!board.bridges_present()) v.seen += " (no devices on the SPI bus)";
  // An expectation that was not given passes, so a step with just a channel accepts whatever state
  // the bridge is in. One tolerance serves both duty and frequency.
  v.ok = (!e.drive || s.drive == *e.drive) && (!e.duty || near(s.duty_percent, *e.duty, e.tolerance)) &&
         (!e.frequency || near(s.frequency_hz, *e.frequency, e.tolerance));
  v.expected = format("ch%d", e.channel);
  if (e.drive) v.expected += std::string(" ") + sim::drive_name(*e.drive);
  if (const std::string f = figures(e.duty, e.frequency, false); !f.empty())
    v.expected += " " + f + " " + tolerance_text(e.tolerance);
  return v;
}

Verdict check_pwm(const sim::Board& board, const PwmExpect& e) {
  // PWM1 is read at P0.0 and PWM2 at P0.8.
  const int port = 0, pin = e.output == 1 ? 0 : 8;
  const sim::Waveform& w = board.net(port, pin);
  Verdict v;
  v.seen = format("PWM%d %.2f Hz %.2f %%", e.output, w.frequency_hz(), w.duty_percent());
  if (!w.periodic) v.seen += w.level ? " (constant high)" : " (constant low)";
  v.ok = (!e.frequency || near(w.frequency_hz(), *e.frequency, e.tolerance)) &&
         (!e.duty || near(w.duty_percent(), *e.duty, e.tolerance));
  v.expected = format("PWM%d", e.output);
  if (const std::string f = figures(e.duty, e.frequency, true); !f.empty())
    v.expected += " " + f + " " + tolerance_text(e.tolerance);
  return v;
}

Verdict check_spi(const sim::Board& board, size_t from, const SpiExpect& e) {
  const auto& frames = board.spi_frames();
  const size_t n = frames.size() > from ? frames.size() - from : 0;
  Verdict v;
  v.ok = true;
  v.seen = format("%zu frame%s", n, n == 1 ? "" : "s");
  // The text shows at most the last 8 frames, while the comparisons below cover the whole range
  // from `from` on.
  if (n > 0) v.seen += ": " + describe_frames(frames, from, 8);
  std::vector<std::string> want;
  if (e.count) {
    want.push_back(format("%zu frame%s", *e.count, *e.count == 1 ? "" : "s"));
    v.ok = v.ok && n == *e.count;
  }
  // Adds one direction's expectation to `want` and to the verdict; the member pointer lets the
  // same code compare tx and rx.
  auto words = [&](const Words& w, const char* what, uint32_t sim::SpiFrame::*field) {
    if (!w.given()) return;
    std::string s = std::string(what) + "=";
    for (size_t i = 0; i < w.words.size(); ++i) s += format("%s0x%04X", i ? " " : "", w.words[i]);
    if (w.every) {
      want.push_back(s + " in each");
      // Without this test a range with no frames would pass, as the loop would find nothing to
      // contradict the word.
      v.ok = v.ok && n > 0;
      for (size_t i = from; i < frames.size(); ++i) v.ok = v.ok && frames[i].*field == w.words[0];
    } else {
      want.push_back(s);
      // A list must match in length as well as content: three words against four frames fail even
      // if the first three agree. The loop then stops at the shorter of the two, so a mismatch in
      // length cannot index past either.
      v.ok = v.ok && n == w.words.size();
      for (size_t i = 0; i < w.words.size() && i < n; ++i) v.ok = v.ok && frames[from + i].*field == w.words[i];
    }
  };
  words(e.tx, "tx", &sim::SpiFrame::tx);
  words(e.rx, "rx", &sim::SpiFrame::rx);
  for (size_t i = 0; i < want.size(); ++i) v.expected += (i ? ", " : "") + want[i];
  if (want.empty()) v.expected = "any frames";
  return v;
}

Verdict check_stats(const sim::Board& board, const StatsExpect& e) {
  const sim::BoardStats s = board.stats();
  // An unknown peak fails a stack limit, since nothing shows that it was kept, but leaves a step
  // that asks about faults alone unaffected.
  const bool known = s.stack_known;
  Verdict v;
  v.ok = true;
  v.seen = known ? format("stack peak %u of %u bytes", s.stack_peak_bytes, image_stack_size(board))
                 : std::string("stack peak unknown (no __initial_sp or VeneerEnd in the image)");
  v.seen += format(", %u fault%s", s.faults, s.faults == 1 ? "" : "s");
  std::vector<std::string> want;
  if (e.stack_peak_below) {
    want.push_back(format("stack peak below %u bytes", *e.stack_peak_below));
    v.ok = v.ok && known && s.stack_peak_bytes < *e.stack_peak_below;
  }
  if (e.faults) {
    want.push_back(format("%u fault%s", *e.faults, *e.faults == 1 ? "" : "s"));
    v.ok = v.ok && s.faults == *e.faults;
  }
  for (size_t i = 0; i < want.size(); ++i) v.expected += (i ? ", " : "") + want[i];
  return v;
}

}  // namespace app::scenario
