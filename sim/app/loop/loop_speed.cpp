/*
 * Sizes the loop's slices of simulated time and tells a paced run how long to sleep after each;
 * only the sleep depends on kept state, the two base times.
 */
#include "loop/loop_speed.h"

#include <algorithm>

namespace app {

sim::Time slice_length(LoopSpeed speed) {
  if (!speed.paced()) return kLongestSlice;
  const double t = static_cast<double>(kRealtimeSlice) * speed.factor;
  // Factor 10 gives 20 ms; from factor 25 up the 50 ms cap holds.
  return std::clamp(static_cast<sim::Time>(t), sim::Time{1}, kLongestSlice);
}

sim::Time next_flat_out_slice(sim::Time length, sim::Time ran, std::chrono::nanoseconds wall) {
  if (wall > kFlatOutLook) return std::max(length / 2, kLongestSlice);
  // A slice cut short says little about a full one's cost, so only a full run doubles the length.
  if (ran >= length && wall < kFlatOutLook / 2) return std::min(length * 2, kLongestFlatOutSlice);
  return length;
}

WallClock::Clock::duration WallClock::wait(sim::Time sim, Clock::time_point wall, double factor) {
  using Seconds = std::chrono::duration<double>;
  const Seconds due(sim::to_seconds(sim >= sim_base_ ? sim - sim_base_ : 0) / factor);
  const Seconds ahead = due - Seconds(wall - wall_base_);
  if (ahead < -Seconds(kMaxLag)) {
    align(sim, wall);
    return Clock::duration::zero();
  }
  if (ahead <= Seconds::zero()) return Clock::duration::zero();
  // Rounded up, so the wait does not end a fraction early.
  return std::chrono::ceil<Clock::duration>(ahead);
}

}  // namespace app
