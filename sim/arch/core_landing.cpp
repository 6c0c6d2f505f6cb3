// The core's exception landing; see core_landing.h.
#include "arch/core_landing.h"

namespace sim {

void ExceptionLanding::arm() {
  const Block* b = planned_;
  planned_ = nullptr;
  if (!b || hook_ != 0) return;
  if (uc_hook_add(uc_, &hook_, UC_HOOK_CODE, reinterpret_cast<void*>(hook_fn_), hook_user_, planned_at_, planned_at_) !=
      UC_ERR_OK) {
    hook_ = 0;  // no landing: the exception is taken where the block ends
    return;
  }
  block_ = b;
  at_ = planned_at_;
  uc_ctl_remove_cache(uc_, b->address, static_cast<uint64_t>(b->address) + b->size);
}

void ExceptionLanding::emulation_ended() {
  for (uint32_t a : gone_) uc_ctl_remove_cache(uc_, a, static_cast<uint64_t>(a) + 2);
  gone_.clear();
  if (hook_ == 0) return;
  uc_hook_del(uc_, hook_);
  hook_ = 0;
  block_ = nullptr;
  gone_.push_back(at_);
}

void ExceptionLanding::reset() {
  if (hook_ != 0) uc_hook_del(uc_, hook_);
  hook_ = 0;
  block_ = nullptr;
  planned_ = nullptr;
  gone_.clear();
}

}  // namespace sim
