/*
 * Turns signal waveforms into value change dump text, gathered in buf_ and passed to the output in
 * large pieces. Signals are added first, then begin() writes the header and the starting values.
 * From there change() writes the periodic edges still due before its time and then the new value,
 * and finish() writes the rest and closes. last_at_ and last_ns_ keep time from stepping back
 * between these calls.
 */
#include "output/vcd.h"

#include <vector>

namespace app {

namespace {

constexpr size_t kFlushAt = 1 << 20;

// Rounds to the nearest nanosecond, a half going up: 1,499 ps gives 1 and 1,500 ps gives 2.
uint64_t to_ns(sim::Time t) { return (t + sim::kPicosPerNano / 2) / sim::kPicosPerNano; }

std::string make_id(size_t index) {
  // Printable identifiers from '!' on, base 94.
  std::string id;
  do {
    // The lowest digit comes first: index 93 gives a tilde, index 94 gives '!' followed by a
    // double quote.
    id += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return id;
}

char value_of(const sim::Waveform& w, bool floating, sim::Time t) {
  if (floating) return 'z';
  return w.level_at(t) ? '1' : '0';
}

}  // namespace

sim::Time next_edge_after(const sim::Waveform& w, sim::Time t) { return w.next_change_after(t); }

VcdWriter::~VcdWriter() { flush_buffer(); }

bool VcdWriter::open(const std::string& path, std::string* error) {
  std::vector<Output> files;
  if (!open_outputs({{"", path}}, &files, error)) return false;
  out_ = std::move(files[0]);
  return true;
}

int VcdWriter::add(const std::string& scope, const std::string& name, const sim::Waveform& initial, bool floating) {
  Sig s;
  s.scope = scope;
  s.name = name;
  s.id = make_id(sigs_.size());
  s.wave = initial;
  s.floating = floating;
  sigs_.push_back(std::move(s));
  return static_cast<int>(sigs_.size() - 1);
}

void VcdWriter::begin(sim::Time start) {
  if (!is_open()) return;
  buf_ += "$version bridgeterm-sim $end\n";
  buf_ += "$comment VEK1302 board with two TDB4718 bridge devices $end\n";
  buf_ += "$timescale 1 ns $end\n";
  std::string scope;
  for (const Sig& s : sigs_) {
    // A scope is opened when the name differs from the previous signal's, so signals of one scope
    // must be added one after the other.
    if (s.scope != scope) {
      if (!scope.empty()) buf_ += "$upscope $end\n";
      scope = s.scope;
      buf_ += "$scope module " + scope + " $end\n";
    }
    buf_ += "$var wire 1 " + s.id + " " + s.name + " $end\n";
  }
  if (!scope.empty()) buf_ += "$upscope $end\n";
  buf_ += "$enddefinitions $end\n";
  last_ns_ = to_ns(start);
  last_at_ = start;
  buf_ += "#" + std::to_string(last_ns_) + "\n$dumpvars\n";
  for (Sig& s : sigs_) {
    s.shown = value_of(s.wave, s.floating, start);
    buf_ += s.shown;
    buf_ += s.id + "\n";
    s.next_edge = s.floating ? sim::kNever : next_edge_after(s.wave, start);
  }
  buf_ += "$end\n";
  stamped_ = true;
  begun_ = true;
}

void VcdWriter::stamp(sim::Time at) {
  const uint64_t ns = to_ns(at);
  // Changes that round to the same nanosecond share one stamp.
  if (stamped_ && ns <= last_ns_) return;
  last_ns_ = ns;
  stamped_ = true;
  buf_ += '#';
  buf_ += std::to_string(ns);
  buf_ += '\n';
}

void VcdWriter::put(Sig& s, char value, sim::Time at) {
  if (value == s.shown) return;
  stamp(at);
  s.shown = value;
  buf_ += value;
  buf_ += s.id;
  buf_ += '\n';
  ++changes_;
  if (buf_.size() >= kFlushAt) flush_buffer();
}

void VcdWriter::expand_until(sim::Time t) {
  while (!out_.failed()) {  // hours of a pulse train: no more edges once nothing is written
    // Taking the earliest edge among the signals keeps the dump in time order; on a tie the signal
    // added first wins.
    Sig* first = nullptr;
    for (Sig& s : sigs_)
      if (s.next_edge < t && (!first || s.next_edge < first->next_edge)) first = &s;
    if (!first) return;
    const sim::Time e = first->next_edge;
    put(*first, value_of(first->wave, false, e), e);
    first->next_edge = next_edge_after(first->wave, e);
  }
}

void VcdWriter::change(int signal, const sim::Waveform& w, sim::Time at, bool floating) {
  if (!is_open() || !begun_ || signal < 0 || static_cast<size_t>(signal) >= sigs_.size()) return;
  if (at < last_at_) at = last_at_;  // never step back in the dump
  // The old waveform's edges must be out before it is replaced. Its edge at exactly `at` is left
  // out, because the new waveform decides the value there.
  expand_until(at);
  last_at_ = at;
  Sig& s = sigs_[static_cast<size_t>(signal)];
  s.wave = w;
  s.floating = floating;
  put(s, value_of(w, floating, at), at);
  s.next_edge = floating ? sim::kNever : next_edge_after(w, at);
}

void VcdWriter::finish(sim::Time end) {
  if (!is_open()) return;
  if (begun_) {
    if (end < last_at_) end = last_at_;
    // expand_until() excludes its bound, so one more picosecond takes in an edge at exactly `end`.
    expand_until(end + 1);
    stamp(end);
  }
  flush_buffer();
  out_.close();
}

void VcdWriter::flush_buffer() {
  if (buf_.empty()) return;
  out_.write(buf_);
  buf_.clear();
}

}  // namespace app
