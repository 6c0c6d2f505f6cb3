#include "record/time_machine.h"

namespace app {

sim::Time TimeMachine::before_slice(sim::Time now) {
  history_.make_due();
  const std::optional<sim::Moment> next = history_.next_due();
  if (!next) {
    if (history_.in_past() || was_due_) sim::History::approach(loop_.board(), std::nullopt);
    was_due_ = false;
    return sim::kNever;
  }
  was_due_ = true;
  return std::max(sim::History::approach(loop_.board(), std::pair(next->at, next->instructions)), now);
}

void TimeMachine::after_slice(const Slice&) { history_.snapshot_if_due(); }

bool TimeMachine::go_to(const sim::Moment& to, std::string* error) {
  if (!history_.go_to(to, error)) {
    loop_.board_restored();  // wherever the board is now, the attachments follow it
    return false;
  }
  loop_.board_restored();
  return true;
}

}  // namespace app
