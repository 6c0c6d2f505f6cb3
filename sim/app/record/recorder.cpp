/*
 * Writes the changes of a session's history out as recording lines. The constructor puts the
 * header into waiting_ and starts listening; changed() turns a change into a record, and write()
 * appends it to waiting_ and empties that into the file once there is one. close() adds the end
 * record and stops the listening.
 */
#include "record/recorder.h"

#include "output/output_error.h"

namespace app {

Recorder::Recorder(Loop& loop, sim::History& history, record::Header header) : loop_(loop), history_(history) {
  waiting_ = record::header_line(header);
  history.on_change([this](const sim::History::Change& c) { changed(c); });
}

void Recorder::use(Output out) {
  out_ = std::move(out);
  write({});
}

void Recorder::changed(const sim::History::Change& c) {
  if (closed_) return;
  record::Record r;
  // A cut is stamped with the moment the session left, and its target goes into the record.
  if (c.kind == sim::History::Change::Kind::Cut) {
    r.at = c.from.at;
    r.instructions = c.from.instructions;
    r.what = record::Back{c.to};
  } else {
    const sim::History::Entry& e = *c.entry;
    r.at = e.at.at;
    r.instructions = e.at.instructions;
    if (e.restored)
      r.what = record::Restore{e.file, e.hash};
    else
      r.what = e.input;
  }
  write(record::record_line(r));
}

void Recorder::write(const std::string& line) {
  waiting_ += line;
  if (!out_.is_open() || out_.failed()) return;
  // One write and one flush a record: a session killed leaves whole lines.
  out_.write(waiting_);
  out_.flush();
  waiting_.clear();
  end_on_write_error(loop_, out_);
}

void Recorder::close() {
  if (closed_) return;
  // The end record describes the present, so the board must be back at the head before it is read.
  if (history_.in_past()) history_.go_to(history_.head());
  record::Record r;
  const sim::Board& board = loop_.board();
  r.at = board.now();
  r.instructions = board.instructions();
  r.what = record::end_of(board);
  write(record::record_line(r));
  closed_ = true;
  out_.close();
}

void Recorder::finish(Ending& ending) { finish_on_write_error(ending, out_, &said_); }

}  // namespace app
