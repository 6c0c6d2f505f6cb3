// --record FILE: the session written down as it goes (recording.h), one
// line per change of its history (board/history.h), each flushed at once,
// so that a session killed leaves a file that replays as far as it went.
// The end record goes out when the session closes, for the present of the
// history (a session that ends in the past is brought there first).
#pragma once

#include <string>
#include <vector>

#include "board/history.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/output_files.h"
#include "record/recording.h"

namespace app {

class Recorder : public Attachment {
 public:
  // Listens from now on; lines wait until use() gives the file.
  Recorder(Loop& loop, sim::History& history, record::Header header);

  // The file: the header and the records so far go out at once.
  void use(Output out);

  void close() override;
  void finish(Ending& ending) override;

 private:
  void changed(const sim::History::Change& c);
  void write(const std::string& line);

  Loop& loop_;
  sim::History& history_;
  Output out_;
  std::string waiting_;  // before use()
  bool closed_ = false;
  bool said_ = false;
};

}  // namespace app
