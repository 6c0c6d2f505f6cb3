// Value change dump of the board's signals, timescale 1 ns, for GTKWave,
// PulseView and sigrok-cli.
//
// Signals are one bit wide.  A signal carries a sim::Waveform; periodic
// waveforms (timer outputs) and serial frames (a UART's data out) cost
// nothing per edge while the board runs, and their
// edges are written out here, in time order with every other change, when
// the dump moves past them.  A signal can also float (written as z).  Once
// a write fails, nothing more is written; output() says why.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/wiring.h"
#include "output/output_files.h"

namespace app {

class VcdWriter {
 public:
  VcdWriter() = default;
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  bool open(const std::string& path, std::string* error);
  // Writes into `out` (from open_outputs()) instead.
  void use(Output out) { out_ = std::move(out); }

  // Declares a signal in `scope` before begin(); returns its handle.
  // Names must be unique across scopes (sigrok ignores the scopes).
  int add(const std::string& scope, const std::string& name, const sim::Waveform& initial, bool floating = false);

  // Writes the header and every signal's value at `start`.
  void begin(sim::Time start);
  // From `at` on, the signal carries `w` (or floats).
  void change(int signal, const sim::Waveform& w, sim::Time at, bool floating = false);
  // Writes the periodic edges up to `end`, a last time stamp, and closes.
  void finish(sim::Time end);

  bool is_open() const { return out_.is_open(); }
  // The file, and whether a write to it failed.
  const Output& output() const { return out_; }
  uint64_t changes_written() const { return changes_; }

 private:
  struct Sig {
    std::string scope, name, id;
    sim::Waveform wave;
    bool floating = false;
    char shown = '?';                   // value last written
    sim::Time next_edge = sim::kNever;  // periodic: its next edge not yet written
  };

  void expand_until(sim::Time t);  // periodic edges strictly before t
  void put(Sig& s, char value, sim::Time at);
  void stamp(sim::Time at);
  void flush_buffer();

  Output out_;
  std::vector<Sig> sigs_;
  std::string buf_;
  uint64_t last_ns_ = 0;
  bool stamped_ = false;
  bool begun_ = false;
  sim::Time last_at_ = 0;
  uint64_t changes_ = 0;
};

// First edge of a periodic waveform or a serial frame strictly after t.
sim::Time next_edge_after(const sim::Waveform& w, sim::Time t);

}  // namespace app
