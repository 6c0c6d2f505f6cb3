#include "board/history.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

std::string moment_text(const Moment& m) {
  char s[96];
  std::snprintf(s, sizeof s, "%.9f s (%llu instructions)", to_seconds(m.at),
                static_cast<unsigned long long>(m.instructions));
  return s;
}

// How long before a moment the runs go one block at a time: longer than
// any block lasts (at most a few hundred instructions, at the slowest
// clock the core runs at).
constexpr Time kApproach = kPicosPerMilli;

// Quiet while it lives.
struct Quietly {
  Board& board;
  bool was;
  explicit Quietly(Board& b) : board(b), was(b.quiet()) { board.set_quiet(true); }
  ~Quietly() { board.set_quiet(was); }
};

}  // namespace

History::History(Board& board, Options options) : board_(board), options_(options) {
  start_ = now();
  head_ = start_;
  wall_at_snap_ = board_.wall_seconds();
  take_snapshot();
  board_.on_input([this](const BoardInput& in) { heard(in); });
}

History::~History() = default;

void History::on_change(std::function<void(const Change&)> listener) { listeners_.push_back(std::move(listener)); }

Moment History::now() const { return Moment{made_, board_.now(), board_.instructions()}; }

Moment History::head() const {
  const Moment n = now();
  return n < head_ ? head_ : n;
}

// --- inputs ----------------------------------------------------------------------------

void History::heard(const BoardInput& input) {
  if (making_) return;  // an input of the history made again
  Entry e;
  e.at = Moment{made_, input.at, input.instructions};
  e.input = input;
  append(std::move(e));
}

void History::append(Entry e) {
  if (e.at < head()) {
    // Made in the past: history goes another way from here.
    Change cut;
    cut.kind = Change::Kind::Cut;
    cut.from = head();
    cut.to = e.at;
    entries_.resize(made_);
    std::erase_if(snaps_, [&](const Snap& s) {
      const bool after = s.at > e.at;
      if (after) snap_bytes_ -= s.bytes;
      return after;
    });
    head_ = e.at;
    for (auto& l : listeners_) l(cut);
  }
  e.at.inputs = made_;
  if (!e.restored && e.input.kind == BoardInput::Kind::HaltOnFault) halt_on_fault_ = e.input.value != 0;
  const bool reset = !e.restored && e.input.kind == BoardInput::Kind::Reset;
  if (reset) epoch_base_ += e.at.at;
  entries_.push_back(std::move(e));
  ++made_;
  head_ = now();
  if (reset && !snaps_.empty()) take_snapshot();  // every stretch after a reset starts with one
  Change c;
  c.entry = &entries_.back();
  for (auto& l : listeners_) l(c);
}

void History::restore(std::shared_ptr<const Board::Snapshot> snapshot, std::string file, std::string hash) {
  Entry e;
  e.at = now();
  e.restored = std::move(snapshot);
  e.file = std::move(file);
  e.hash = std::move(hash);
  {
    const bool was = making_;
    making_ = true;
    board_.restore(*e.restored);
    making_ = was;
  }
  epoch_base_ += e.at.at;  // time goes on from the snapshot's
  append(std::move(e));
  take_snapshot();
}

void History::make(const Entry& e) {
  making_ = true;
  if (e.restored)
    board_.restore(*e.restored);
  else
    board_.apply(e.input);
  making_ = false;
  if (e.restored) {
    epoch_base_ += e.at.at;
  } else if (e.input.kind == BoardInput::Kind::HaltOnFault) {
    halt_on_fault_ = e.input.value != 0;
  } else if (e.input.kind == BoardInput::Kind::Reset) {
    epoch_base_ += e.at.at;
  }
  ++made_;
}

std::optional<Moment> History::next_due() const {
  if (made_ >= entries_.size()) return std::nullopt;
  return entries_[made_].at;
}

void History::make_due() {
  while (made_ < entries_.size()) {
    const Moment& m = entries_[made_].at;
    if (Moment{made_, board_.now(), board_.instructions()} != m) break;
    make(entries_[made_]);
  }
}

// --- snapshots -------------------------------------------------------------------------

Time History::elapsed(const Moment& m) const { return epoch_base_ + m.at; }

bool History::snapshot_if_due() {
  // Not where a debugger's stop holds the core: going on from such a
  // snapshot would pass the stop by, and a search back for it miss it.
  if (snaps_.empty() || board_.debug_stopped()) return false;
  const Moment n = now();
  const Snap& last = snaps_.back();
  if (n <= last.at) return false;
  const bool worked = board_.wall_seconds() - wall_at_snap_ >= options_.snapshot_every;
  const bool far = elapsed(n) >= last.elapsed + options_.snapshot_span;
  if (!worked && !far) return false;
  take_snapshot();
  return true;
}

void History::take_snapshot() {
  Snap s;
  s.at = now();
  s.snapshot = std::make_shared<const Board::Snapshot>(board_.snapshot());
  s.bytes = s.snapshot->bytes();
  s.elapsed = elapsed(s.at);
  s.halt_on_fault = halt_on_fault_;
  // Snapshots stay in the order of their moments: one taken in the past
  // goes where it belongs.
  const auto at =
      std::upper_bound(snaps_.begin(), snaps_.end(), s.at, [](const Moment& m, const Snap& x) { return m < x.at; });
  if (at != snaps_.begin() && std::prev(at)->at == s.at) return;
  snap_bytes_ += s.bytes;
  snaps_.insert(at, std::move(s));
  wall_at_snap_ = board_.wall_seconds();
  thin();
}

// Drops snapshots until they fit the budget: each time the one whose loss
// leaves the smallest gap for its age, so that the recent past stays dense.
void History::thin() {
  while (snap_bytes_ > options_.budget_bytes && snaps_.size() > 2) {
    const Time newest = snaps_.back().elapsed;
    size_t drop = 0;
    double best = 0;
    for (size_t i = 1; i + 1 < snaps_.size(); ++i) {
      const double gap = static_cast<double>(snaps_[i + 1].elapsed - snaps_[i - 1].elapsed);
      const double age = static_cast<double>(newest - snaps_[i].elapsed) + 1.0;
      const double cost = gap / age;
      if (drop == 0 || cost < best) {
        drop = i;
        best = cost;
      }
    }
    snap_bytes_ -= snaps_[drop].bytes;
    snaps_.erase(snaps_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

// --- going back ----------------------------------------------------------------------------

Time History::approach(Board& board, std::optional<std::pair<Time, uint64_t>> moment) {
  if (!moment) {
    board.stop_at_instructions(std::nullopt);
    return kNever;
  }
  const auto [at, n] = *moment;
  if (at > board.now() + kApproach) {
    board.stop_at_instructions(std::nullopt);
    return at - kApproach;
  }
  board.stop_at_instructions(n);
  return at;
}

// Through a debugger's stops (its points stay set while the board goes
// back), which change nothing the firmware does.
bool History::run_to(const Moment& to, std::string* error, std::vector<Hit>* hits) {
  for (;;) {
    const Time before = board_.now();
    const uint64_t done = board_.instructions();
    if (before == to.at && done == to.instructions) break;
    if (before > to.at || done > to.instructions) break;
    const Time until = approach(board_, std::pair(to.at, to.instructions));
    const StopReason r = board_.run_until(until);
    if (r == StopReason::Debug && hits) {
      const DebugStop& d = board_.debug_stop();
      if (d.kind == DebugStop::Kind::Breakpoint || d.kind == DebugStop::Kind::Watchpoint)
        hits->push_back(Hit{now(), d});
    }
    if (r != StopReason::Debug && r != StopReason::TimeReached) break;
    if (board_.now() == before && board_.instructions() == done && r != StopReason::Debug) break;  // no way on
  }
  approach(board_, std::nullopt);
  if (board_.now() == to.at && board_.instructions() == to.instructions) return true;
  if (error)
    *error = "the board came to " + moment_text(now()) + " on its way to " + moment_text(to) +
             ": it did not run as it ran before";
  return false;
}

const History::Snap* History::restore_before(const Moment& m) {
  // The latest snapshot at or before the moment.
  auto it = std::upper_bound(snaps_.begin(), snaps_.end(), m, [](const Moment& x, const Snap& y) { return x < y.at; });
  if (it == snaps_.begin()) return nullptr;
  const Snap& s = *std::prev(it);
  Quietly quiet(board_);
  making_ = true;
  board_.restore(*s.snapshot);
  board_.set_halt_on_fault(s.halt_on_fault);
  making_ = false;
  made_ = s.at.inputs;
  halt_on_fault_ = s.halt_on_fault;
  epoch_base_ = s.elapsed - s.at.at;
  return &s;
}

bool History::replay_to(const Moment& to, std::string* error, std::vector<Hit>* hits) {
  Quietly quiet(board_);
  while (made_ < to.inputs) {
    const Entry& e = entries_[made_];
    if (!run_to(e.at, error, hits)) return false;
    make(e);
  }
  return run_to(to, error, hits);
}

bool History::go_to(const Moment& to, std::string* error) {
  if (to < start_ || to > head()) {
    if (error) *error = "the moment " + moment_text(to) + " is outside the history";
    return false;
  }
  if (!in_past()) head_ = now();
  if (!restore_before(to)) {
    if (error) *error = "no snapshot before " + moment_text(to);
    return false;
  }
  return replay_to(to, error);
}

// From the latest snapshot before now: the inputs made up to the last
// moment before the instruction that now follows (the run stops before it
// at its count), then steps on to now, the moment of each noted: the last
// one before now is the step back.
bool History::step_back(std::string* error) {
  const Moment cur = now();
  if (cur <= start_) return false;
  if (!in_past()) head_ = cur;
  const Snap* s = restore_before(Moment{cur.inputs, cur.at, cur.instructions > 0 ? cur.instructions - 1 : 0});
  if (!s || !(s->at < cur)) s = restore_strictly_before(cur);
  if (!s) return false;
  Moment target = s->at;
  {
    Quietly quiet(board_);
    // The inputs of this stretch made before the last instruction before now.
    const uint64_t before = cur.instructions > 0 ? cur.instructions - 1 : 0;
    while (made_ < cur.inputs && entries_[made_].at.instructions <= before && entries_[made_].at < cur &&
           !(entries_[made_].input.kind == BoardInput::Kind::Reset && !entries_[made_].restored)) {
      const Entry& e = entries_[made_];
      if (!run_to(e.at, error)) return false;
      make(e);
    }
    if (board_.instructions() < before) {
      for (;;) {  // the last moment with that count, before the next instruction
        const Time was = board_.now();
        const uint64_t done = board_.instructions();
        board_.stop_at_instructions(before);
        const StopReason r = board_.run_until(cur.at);
        board_.stop_at_instructions(std::nullopt);
        if (r != StopReason::Debug && r != StopReason::TimeReached) break;
        if (board_.now() == was && board_.instructions() == done) break;
      }
    }
    // Steps on to now: the boundaries between are the candidates.
    for (Moment m = now(); m < cur;) {
      target = m;
      while (made_ < cur.inputs && entries_[made_].at == Moment{made_, board_.now(), board_.instructions()})
        make(entries_[made_]);
      m = now();
      if (m >= cur) break;
      target = m;
      board_.step();
      m = now();
      if (board_.fault().locked_up) break;
    }
  }
  // At the start of a stretch after a reset: the moment before the reset.
  if (!(target < cur) && cur.inputs > 0) target = entries_[cur.inputs - 1].at;
  return go_to(target, error);
}

const History::Snap* History::restore_strictly_before(const Moment& m) {
  auto it = std::lower_bound(snaps_.begin(), snaps_.end(), m, [](const Snap& x, const Moment& y) { return x.at < y; });
  if (it == snaps_.begin()) return nullptr;
  return restore_before(std::prev(it)->at);
}

bool History::continue_back(DebugStop* stop, std::string* error) {
  const Moment cur = now();
  if (!in_past()) head_ = cur;
  Moment until = cur;
  while (until > start_) {
    const Snap* s = restore_strictly_before(until);
    if (!s) break;
    const Moment from = s->at;
    std::vector<Hit> hits;
    if (!replay_to(until, error, &hits)) return false;
    std::erase_if(hits, [&](const Hit& h) { return !(h.at < until); });
    if (!hits.empty()) {
      *stop = hits.back().stop;
      return go_to(hits.back().at, error);
    }
    if (from >= until) break;
    until = from;
  }
  go_to(start_, error);
  return false;
}

}  // namespace sim
