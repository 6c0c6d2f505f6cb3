// The core's idle skip; see core_idle.h.
#include "arch/core_idle.h"

#include <cstring>

namespace sim {

std::optional<bool> IdleSkip::compare(const Block& b, const Block* last) {
  if (b.has_store || b.never_idle) return std::nullopt;
  // Only a pass that followed the loop's own last one can be compared with
  // it.  Nothing in it depends on where runs stop, so a loop skipped up to
  // the end of a run is skipped on at once when the next run starts.
  if (block_ != &b || last != &b) {
    block_ = &b;
    misses_ = 0;
    runs_ = 0;
    valid_ = false;
  }
  // A loop that keeps changing its registers (a delay count) is looked at
  // in one pair of passes out of 16 only.
  const uint32_t phase = runs_ & 15;
  if (misses_ > 8 && phase != 15 && phase != 0) {
    valid_ = false;
    return std::nullopt;
  }
  const int n = b.loop_reg_count;
  std::array<uint32_t, 16> regs;
  regs_.read(b.loop_regs.data(), regs.data(), n);
  const size_t bytes = static_cast<size_t>(n) * sizeof regs[0];
  const bool same = valid_ && std::memcmp(regs.data(), regs_seen_.data(), bytes) == 0;
  if (!same) {
    if (valid_) ++misses_;
    std::memcpy(regs_seen_.data(), regs.data(), bytes);
    valid_ = true;
  }
  return same;
}

void IdleSkip::restore(const Snapshot& x, const Block* block) {
  block_ = block;
  regs_seen_ = x.regs;
  epoch_ = x.epoch;
  misses_ = x.misses;
  runs_ = x.runs;
  valid_ = x.valid;
  pass_ = x.pass;
}

}  // namespace sim
