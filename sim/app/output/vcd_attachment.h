// The waveform (VCD) attachment: every pin the board uses, under its board
// name, and the four bridge outputs, into a value change dump (vcd.h) from
// power-on to the end of the run.  A write that fails ends the run with
// kExitOutput.
#pragma once

#include <string>

#include "board/board.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/vcd.h"

namespace app {

class VcdAttachment : public Attachment {
 public:
  bool open(const std::string& path, std::string* error) { return vcd_.open(path, error); }
  // Writes into `out` (from open_outputs()).
  void use(Output out) { vcd_.use(std::move(out)); }
  // Declares the signals of the loop's board and writes their values at its
  // present time.
  void attach(Loop& loop);
  void after_slice(const Slice&) override;
  void close() override;
  void finish(Ending& ending) override;

 private:
  Loop* loop_ = nullptr;
  sim::Board* board_ = nullptr;
  bool said_ = false;
  VcdWriter vcd_;
};

}  // namespace app
