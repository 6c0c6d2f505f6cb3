// A board's run as it went, kept so that the board can go back to any
// moment of it: where it started, every input from outside (the board's
// on_input(), board_types.h), and snapshots taken every so often.  Going
// back restores the nearest snapshot before the moment and runs the board
// on to it quietly (Board::set_quiet()), making the inputs again at their
// moments: the board is deterministic, so it comes to exactly the state it
// had there.  From a moment in the past the board runs on through the same
// history -- the owner makes the inputs due (make_due()) -- up to the
// present, the furthest moment the history reaches, and on.  An input made
// in the past (a key typed, a failure injected, a register written) changes
// history there: what came after that moment is dropped, and the history
// goes on from it.
//
// Snapshots are taken between runs (snapshot_if_due()), each after the
// board has spent `snapshot_every` of wall time running since the last or
// moved on `snapshot_span` of simulated time, whichever comes first, and
// they are thinned as they grow past the memory budget: old ones are
// dropped first and more of them, so that the recent past stays dense and
// the distant past is still there, sparser.  The snapshot of the start is
// never dropped.
//
// A moment is (inputs, at, instructions): after that many inputs of the
// history, at that time, with that many instructions retired.  Inputs made
// at one time are ordered by the first number; time starts again at 0
// after a reset, which is an input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

struct Moment {
  uint64_t inputs = 0;
  Time at = 0;
  uint64_t instructions = 0;
  bool operator==(const Moment&) const = default;
  auto operator<=>(const Moment&) const = default;
};

class History {
 public:
  struct Options {
    size_t budget_bytes = size_t{256} << 20;  // what the snapshots may take
    double snapshot_every = 0.002;            // wall seconds of running between snapshots
    Time snapshot_span = kPicosPerSecond;     // ... or simulated time
  };

  // One input of the history: what the board reported, or a snapshot
  // restored over the board (from a file), with the moment it came.
  struct Entry {
    Moment at;
    BoardInput input;
    std::shared_ptr<const Board::Snapshot> restored;  // set: a restore, not an input
    std::string file, hash;                           // a restore's file and its SHA-256
  };

  // How the history changed, for whoever writes it down: an input appended
  // (from the present, or from the past after a Cut), the history cut back
  // to a moment in the past (before the input made there).
  struct Change {
    enum class Kind : uint8_t { Input, Cut };
    Kind kind = Kind::Input;
    const Entry* entry = nullptr;  // Input
    Moment from;                   // Cut: where the history reached before (the present then)
    Moment to;                     // Cut: the moment it goes on from
  };

  // Starts the history where the board stands now (after the image is
  // loaded, or a snapshot restored) and listens to its inputs from now on.
  History(Board& board, Options options);
  explicit History(Board& board) : History(board, Options{}) {}
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  void on_change(std::function<void(const Change&)> listener);

  // Where the board stands, where the history began, and the present.
  Moment now() const;
  const Moment& start() const { return start_; }
  Moment head() const;
  bool in_past() const { return now() < head(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // Inputs of the history the board has made so far (now().inputs).
  uint64_t made() const { return made_; }

  // Between runs.  In the past: whether an input of the history is due at
  // this moment, and its moment (the run must stop there); makes those due.
  std::optional<Moment> next_due() const;
  void make_due();
  // A snapshot, when one is due.  True when it took one.
  bool snapshot_if_due();

  // Puts the board at `to`, a moment of the history between its start and
  // its present (quietly: no listener hears the run there).  False, with
  // the board where it stood, when `to` is outside them; false with a
  // message when the run did not come to that moment (the board is then
  // wherever the run took it).
  bool go_to(const Moment& to, std::string* error = nullptr);

  // --- a debugger going backwards ----------------------------------------------------
  // The step of the run just before now, as Board::step() would have made
  // it (one instruction, an exception's entry, an idle wait): the board is
  // put there.  False at the history's start (nothing before), or with a
  // message when the run did not come back the way it went.
  bool step_back(std::string* error = nullptr);
  // The last stop the debugger's breakpoints and watchpoints (as set now)
  // make before now: the board is put there, and `stop` says which it was
  // (a watchpoint stands before the access, as a forward run stops).  False
  // when they make none since the history's start: the board is put at the
  // start.
  bool continue_back(DebugStop* stop, std::string* error = nullptr);

  // A snapshot restored over the board, as an input of the history.
  void restore(std::shared_ptr<const Board::Snapshot> snapshot, std::string file, std::string hash);

  // Readies the board's next runs to stop exactly at the moment (`at`,
  // `instructions`) ahead of it -- a moment where a debugger or an input
  // stood, inside a block as likely as not -- and gives the time the next
  // run must end at.  From a little before it on, runs stop at the
  // instruction count (Board::stop_at_instructions()); until then, and
  // with no moment, they run at full speed.
  static Time approach(Board& board, std::optional<std::pair<Time, uint64_t>> moment);

  // Snapshots kept, and their memory.
  size_t snapshots() const { return snaps_.size(); }
  size_t snapshot_bytes() const { return snap_bytes_; }
  const Options& options() const { return options_; }

 private:
  struct Snap {
    Moment at;
    std::shared_ptr<const Board::Snapshot> snapshot;
    size_t bytes = 0;
    Time elapsed = 0;  // simulated time since the history's start, resets counted (for thinning)
    bool halt_on_fault = false;
  };

  void heard(const BoardInput& input);
  void append(Entry entry);
  void take_snapshot();
  void thin();
  Time elapsed(const Moment& m) const;
  void make(const Entry& e);
  // Runs to `to` (no input of the history between), through debug stops;
  // with `hits`, each breakpoint's and watchpoint's stop before `to` noted.
  struct Hit {
    Moment at;
    DebugStop stop;
  };
  bool run_to(const Moment& to, std::string* error, std::vector<Hit>* hits = nullptr);
  // The latest snapshot before `m`, made the board's (quietly); nullptr for none.
  const Snap* restore_before(const Moment& m);
  const Snap* restore_strictly_before(const Moment& m);
  // Makes the inputs before `to` and runs there, quietly, from where the board stands.
  bool replay_to(const Moment& to, std::string* error, std::vector<Hit>* hits = nullptr);

  Board& board_;
  Options options_;
  Moment start_;
  std::vector<Entry> entries_;
  uint64_t made_ = 0;  // entries the board has made (the rest lie ahead, in the past's future)
  Moment head_;        // the present, as far as it was left when the board went back
  bool making_ = false;
  bool halt_on_fault_ = false;
  std::vector<Snap> snaps_;
  size_t snap_bytes_ = 0;
  double wall_at_snap_ = 0;
  Time epoch_base_ = 0;  // simulated time before the present stretch (each reset and restore starts one)
  std::vector<std::function<void(const Change&)>> listeners_;
};

}  // namespace sim
