// The waveform attachment: every pin the board uses, under its board name,
// and the four bridge outputs, into a value change dump (vcd.h) from power-on
// to the end of the session.
#pragma once

#include <string>

#include "attachment.h"
#include "board.h"
#include "vcd.h"

namespace app {

class Waveform : public Attachment {
 public:
  // Opens `path` before the board exists, so that an unwritable file is a
  // usage error.
  bool open(const std::string& path, std::string* error) { return vcd_.open(path, error); }
  // Declares the signals and writes their values at the board's present time.
  void attach(sim::Board& board);
  void close() override;

 private:
  sim::Board* board_ = nullptr;
  VcdWriter vcd_;
};

}  // namespace app
