// How the board's simulated time relates to the wall clock: flat out (as
// fast as the host runs it) or paced by a factor (1: real time, 10: ten
// simulated seconds per wall second), and the arithmetic of a paced run.
#pragma once

#include <chrono>

#include "base/sim_time.h"

namespace app {

struct LoopSpeed {
  double factor = 0;  // simulated seconds per wall second; 0: flat out

  static constexpr LoopSpeed flat_out() { return LoopSpeed{0}; }
  static constexpr LoopSpeed realtime(double factor = 1) { return LoopSpeed{factor}; }
  constexpr bool paced() const { return factor > 0; }
  friend constexpr bool operator==(LoopSpeed a, LoopSpeed b) { return a.factor == b.factor; }
};

// Simulated time between looks at the host in real time: the most the board
// runs ahead of the wall clock, and the delay of a key typed meanwhile.
constexpr sim::Time kRealtimeSlice = sim::millis(2);
// The longest slice when paced, and the shortest flat out.
constexpr sim::Time kLongestSlice = sim::millis(50);
// Flat out the loop looks at the host about every kFlatOutLook of wall
// time: slices start at kLongestSlice and double, up to
// kLongestFlatOutSlice, while one takes less than half of that, and halve
// again when one takes more.  The idle board then runs a second of its
// time between looks (a look costs about as much as a tick of the
// firmware), the busy one about kLongestSlice.
constexpr sim::Time kLongestFlatOutSlice = sim::seconds(1);
constexpr std::chrono::microseconds kFlatOutLook{500};
// Paced runs that fell this far behind the wall clock (a stopped process, a
// slow host) start counting afresh instead of racing to catch up.
constexpr std::chrono::milliseconds kMaxLag{250};

// The longest slice the scheduler runs at `speed`: two milliseconds of wall
// time when paced, the first slice flat out.
sim::Time slice_length(LoopSpeed speed);
// Flat out: the slice after one of `length` that ran `ran` of simulated
// time (less when it ended at a deadline) in `wall`.
sim::Time next_flat_out_slice(sim::Time length, sim::Time ran, std::chrono::nanoseconds wall);

// Where simulated and wall time were last lined up in a paced run.
class WallClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Pacing counts from here: simulated time `sim` stands for wall time `wall`.
  void align(sim::Time sim, Clock::time_point wall) {
    sim_base_ = sim;
    wall_base_ = wall;
  }
  // How long the wall clock needs to reach the board's time `sim` at
  // `factor`; zero when it is there already.  A board lagging more than
  // kMaxLag behind is lined up afresh at (sim, wall).
  Clock::duration wait(sim::Time sim, Clock::time_point wall, double factor);

 private:
  sim::Time sim_base_ = 0;
  Clock::time_point wall_base_{};
};

}  // namespace app
