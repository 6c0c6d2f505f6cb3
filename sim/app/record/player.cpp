/*
 * Plays a recording back onto the board and watches for the first difference. before_slice()
 * drives it: it steers the run to the next record's moment, checks that the board is there, and
 * lets make() carry the record out. The history reports inputs to heard(), where making_ tells the
 * replay's own inputs from foreign ones. Once own_way_ is set, no further record is made.
 */
#include "record/player.h"

#include <cstdio>

#include "base/text_format.h"
#include "cli/duration.h"
#include "record/snapshot_file.h"

namespace app {

namespace {

std::string moment_text(sim::Time at, uint64_t instructions) {
  return format_duration(at, sim::kPicosPerSecond) + " s (" + std::to_string(instructions) + " instructions)";
}

}  // namespace

Player::Player(Loop& loop, TimeMachine& machine, record::Recording recording, std::string file, bool force,
               bool hold_at_end)
    : loop_(loop),
      machine_(machine),
      recording_(std::move(recording)),
      file_(std::move(file)),
      force_(force),
      hold_at_end_(hold_at_end) {
  machine_.history().on_change([this](const sim::History::Change& c) { heard(c); });
}

void Player::heard(const sim::History::Change& c) {
  // Inputs that make() causes come through here too, and making_ keeps them from being taken for
  // foreign ones.
  if (making_ || own_way_ || at_end_ || c.kind != sim::History::Change::Kind::Input) return;
  if (!c.entry->restored && c.entry->input.kind == sim::BoardInput::Kind::HaltOnFault) return;
  own_way_ = true;
  std::fputs(message("an input from outside the recording at " + moment_text(c.entry->at.at, c.entry->at.instructions) +
                     ": the run goes its own way from there, and the replay stops")
                 .c_str(),
             stderr);
}

void Player::diverged(const record::Record& r, const std::string& what) {
  // The first difference is kept, as later ones may merely follow from it.
  if (!divergence_.empty()) return;
  divergence_ = sim::format("%s:%d: ", file_.c_str(), r.line) + what;
  if (!force_) loop_.end(kExitCheckFailed, message("the replay differs from the recording at " + divergence_));
}

sim::Time Player::before_slice(sim::Time now) {
  sim::Board& board = loop_.board();
  // Back in the past (a debugger's reverse execution, the page): the
  // history's own inputs run the board back to the present first.
  if (machine_.history().in_past() || own_way_) return sim::kNever;
  while (next_ < recording_.records.size() && !loop_.ending()) {
    const record::Record& r = recording_.records[next_];
    const uint64_t n = board.instructions();
    if (now < r.at) return sim::History::approach(board, std::pair(r.at, r.instructions));
    // Reached when the board is at or past the record's time. The instruction count must match as
    // well, since the time alone can agree while the count differs.
    if (now != r.at || n != r.instructions)
      diverged(r,
               "the record is at " + moment_text(r.at, r.instructions) + ", the board came to " + moment_text(now, n));
    if (loop_.ending()) break;
    // Counted before it is made, so a record that fails is not tried again on the next call.
    ++next_;
    if (!make(r)) break;
    // A reset, a step back or a restore moves the board's time, so it is read anew before the next
    // record is compared.
    now = board.now();
  }
  sim::History::approach(board, std::nullopt);
  if (next_ == recording_.records.size() && !at_end_) reach_end();
  return sim::kNever;
}

bool Player::make(const record::Record& r) {
  sim::Board& board = loop_.board();
  making_ = true;
  // Clears making_ on each way out of make(), the early returns included; left set, it would make
  // heard() ignore foreign inputs.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{making_};
  if (const auto* in = std::get_if<sim::BoardInput>(&r.what)) {
    if (!board.apply(*in)) diverged(r, "the board refused the input");
    if (in->kind == sim::BoardInput::Kind::Reset) loop_.board_restored();
    return true;
  }
  if (const auto* b = std::get_if<record::Back>(&r.what)) {
    std::string error;
    if (!machine_.go_to(b->to, &error)) diverged(r, "going back: " + error);
    return true;
  }
  if (const auto* s = std::get_if<record::Restore>(&r.what)) {
    // The very file, as the session restored it.
    std::string error;
    // The hash is checked before the restore, so a changed file does not touch the board.
    if (file_hash(s->file) != s->hash) {
      diverged(r, s->file + " is not the snapshot file the session restored (its SHA-256 differs, or it is gone)");
      return false;
    }
    if (!machine_.restore_snapshot(s->file, &error)) {
      diverged(r, error);
      return false;
    }
    return true;
  }
  if (const auto* e = std::get_if<record::End>(&r.what)) {
    const std::string d = record::differs(*e, record::end_of(board));
    if (!d.empty()) diverged(r, "at the end, " + d);
  }
  return true;
}

void Player::reach_end() {
  // Set before anything else: holds_board() depends on it, before_slice() does not come here
  // twice, and heard() no longer reports inputs.
  at_end_ = true;
  if (!recording_.ended)
    std::fputs(message(sim::format("%s ends at line %d without its end record (the session was cut short): "
                                   "replayed as far as it goes",
                                   file_.c_str(), recording_.lines))
                   .c_str(),
               stderr);
  if (hold_at_end_) {
    std::fputs(message("the replay is at the recording's end, " +
                       moment_text(loop_.board().now(), loop_.board().instructions()) +
                       "; the board holds there (Ctrl-C ends)")
                   .c_str(),
               stderr);
    return;
  }
  loop_.end(divergence_.empty() ? kExitOk : kExitCheckFailed);
}

void Player::finish(Ending& ending) {
  if (divergence_.empty()) return;
  // With force, diverged() noted the difference without a message, so it is told here.
  if (force_) std::fputs(message("the replay differs from the recording first at " + divergence_).c_str(), stderr);
  // A status that already tells of another failure is kept.
  if (ending.status == kExitOk) ending.status = kExitCheckFailed;
}

}  // namespace app
