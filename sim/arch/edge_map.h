// Which edges between blocks of code the core takes, for a fuzzer that
// follows coverage: a map of 2^16 entries, each edge (the block before, the
// block that runs) at a hash of the two blocks' addresses, as coverage-
// guided fuzzers keep it.  Two edges may share an entry; with a few
// thousand edges, as this board's images have, that loses about one edge in
// a hundred.
//
// The core tells the map of each block that runs (after it has decided to
// run it: a block the core stops before is no edge), and of exception entry
// and return: a handler's first edge comes from the exception, not from
// whatever block it interrupted, and the block after the return follows
// the block before the exception, so that where an interrupt falls makes no
// edge of its own.  Nothing the firmware does depends on the map.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class EdgeMap {
 public:
  static constexpr uint32_t kBits = 16;
  static constexpr uint32_t kSize = 1u << kBits;

  EdgeMap() : taken_(kSize, 0) {}

  // No edge taken, no block before.
  void clear() {
    for (uint32_t e : touched_) taken_[e] = 0;
    touched_.clear();
    prev_ = 0;
    depth_ = 0;
  }
  // The entries taken since clear(), in the order first taken.
  const std::vector<uint32_t>& touched() const { return touched_; }

  // --- the core's side ----------------------------------------------------------------
  void block(uint32_t address) {
    const uint32_t here = spread(address);
    const uint32_t e = (here ^ prev_) & (kSize - 1);
    if (!taken_[e]) {
      taken_[e] = 1;
      touched_.push_back(e);
    }
    prev_ = here >> 1;
  }
  void enter_exception(int n) {
    if (depth_ < kDepth) saved_[depth_] = prev_;
    ++depth_;
    prev_ = spread(0xFFFFFF00u | static_cast<uint32_t>(n)) >> 1;
  }
  void return_from_exception() {
    if (depth_ == 0) return;
    if (--depth_ < kDepth) prev_ = saved_[depth_];
  }

 private:
  static constexpr unsigned kDepth = 16;  // nested exceptions remembered
  static uint32_t spread(uint32_t address) { return ((address >> 1) * 0x9E3779B1u) >> (32 - kBits); }

  std::vector<uint8_t> taken_;
  std::vector<uint32_t> touched_;
  uint32_t prev_ = 0;
  unsigned depth_ = 0;
  std::array<uint32_t, kDepth> saved_{};
};

}  // namespace sim
