#include "loop/loop_speed.h"

#include <algorithm>

namespace app {

sim::Time slice_length(LoopSpeed speed) {
  if (!speed.paced()) return kLongestSlice;
  const double t = static_cast<double>(kRealtimeSlice) * speed.factor;
  return std::clamp(static_cast<sim::Time>(t), sim::Time{1}, kLongestSlice);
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
  return std::chrono::ceil<Clock::duration>(ahead);
}

}  // namespace app
