/*
 * Ties the history to the loop. Before a slice the inputs due are made again and the slice is
 * bounded by the next one; after it a snapshot is taken if one is due. Moves through the history
 * end in loop_.board_restored(), so that the attachments follow the board.
 */
#include "record/time_machine.h"

#include <memory>

#include "record/snapshot_file.h"

namespace app {

sim::Time TimeMachine::before_slice(sim::Time now) {
  history_.make_due();
  const std::optional<sim::Moment> next = history_.next_due();
  if (!next) {
    // One more call without a target after the last input was made, so that no stop set for an
    // input outlives it.
    if (history_.in_past() || was_due_) sim::History::approach(loop_.board(), std::nullopt);
    was_due_ = false;
    return sim::kNever;
  }
  was_due_ = true;
  return std::max(sim::History::approach(loop_.board(), std::pair(next->at, next->instructions)), now);
}

void TimeMachine::after_slice(const Slice&) { history_.snapshot_if_due(); }

bool TimeMachine::go_to(const sim::Moment& to, std::string* error) {
  const bool went = history_.go_to(to, error);
  loop_.board_restored();  // wherever the board is now, the attachments follow it
  return went;
}

bool TimeMachine::save_snapshot(const std::string& path, std::string* error) {
  sim::Board& board = loop_.board();
  return save_snapshot_file(board, board.snapshot(), path, board.image_path(), error);
}

bool TimeMachine::restore_snapshot(const std::string& path, std::string* error) {
  sim::Board& board = loop_.board();
  // The load fills this object, not the board, so a refused file leaves the board and the history
  // as they were.
  auto snapshot = std::make_shared<sim::Board::Snapshot>(board.snapshot());  // (overwritten)
  if (!load_snapshot_file(board, path, snapshot.get(), error)) return false;
  history_.restore(std::move(snapshot), path, file_hash(path));
  loop_.board_restored();
  return true;
}

// With `went` false an empty error means AtStart, so callers clear *error first.
TimeMachine::Back TimeMachine::told(bool went, const std::string& error) {
  loop_.board_restored();
  if (went) return Back::Went;
  return error.empty() ? Back::AtStart : Back::Failed;
}

TimeMachine::Back TimeMachine::step_back(std::string* error) {
  error->clear();
  return told(history_.step_back(error), *error);
}

TimeMachine::Back TimeMachine::continue_back(sim::DebugStop* stop, std::string* error) {
  error->clear();
  return told(history_.continue_back(stop, error), *error);
}

}  // namespace app
