// See unicorn_store_path.h.  The library calls both functions through its
// procedure linkage table, so the definitions here, exported from the
// program, are the ones it binds to (the dynamic linker looks in the
// program first).
#include "arch/unicorn_store_path.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

// Unicorn's own types stay opaque: a set is only handed back to it.
using Lock = void* (*)(void* uc, uintptr_t start, uintptr_t end);
using Unlock = void (*)(void* set);

// The version whose store path was measured with the set skipped: 2.0.1
// (uc_version(): major, minor and patch above the release byte).
constexpr unsigned kSkippedIn = 0x020001;

// Decided once, before the first engine of the board opens; atomics, since
// the library may call in from any thread (relaxed: plain loads on x86).
std::once_flag decided;
std::atomic<bool> skip{false};
std::atomic<Lock> library_lock{nullptr};
std::atomic<Unlock> library_unlock{nullptr};
std::atomic<bool> skipped{false};

}  // namespace

namespace sim::unicorn_store_path {

void prepare() {
  std::call_once(decided, [] {
    library_lock.store(reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "page_collection_lock_arm")));
    library_unlock.store(reinterpret_cast<Unlock>(dlsym(RTLD_NEXT, "page_collection_unlock_arm")));
    skip.store((uc_version(nullptr, nullptr) >> 8) == kSkippedIn);
  });
}

bool lock_set_skipped() { return skipped.load(std::memory_order_relaxed); }

}  // namespace sim::unicorn_store_path

extern "C" {

// Called for every store to RAM (and when translated code is dropped): no
// set with 2.0.1, the library's own otherwise.
void* page_collection_lock_arm(void* uc, uintptr_t start, uintptr_t end) {
  if (skip.load(std::memory_order_relaxed)) {
    if (!skipped.load(std::memory_order_relaxed)) skipped.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  const Lock lock = library_lock.load(std::memory_order_relaxed);
  return lock ? lock(uc, start, end) : nullptr;
}

// The set back: nothing to free when none was built.
void page_collection_unlock_arm(void* set) {
  const Unlock unlock = library_unlock.load(std::memory_order_relaxed);
  if (set && unlock) unlock(set);
}

}  // extern "C"
