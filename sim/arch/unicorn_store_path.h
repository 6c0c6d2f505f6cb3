// Unicorn 2.0.1 (Debian bookworm's) makes every guest store to RAM build
// and free a set of page locks that Unicorn itself never takes: a heap
// allocation, a tree and its nodes for each store, some 1300 host
// instructions (on bare Unicorn a loop of stores runs 3 times as fast
// without it).
// Unicorn's later releases no longer build the set.  The board supplies
// the two functions of 2.0.1 that build and free it, as those releases
// have them (unicorn_store_path.cpp); with any other version of the
// library they hand over to the library's own.  Speed only: what a store
// does to memory and to translated code is Unicorn's, unchanged.
#pragma once

namespace sim::unicorn_store_path {

// Decides, once per process, whether the library is the one whose lock
// set is skipped.  The core calls it before it opens its engine.
void prepare();

// True once a store has gone through the board's functions without a
// lock set: the library is 2.0.1 and the program exports them (the
// build links every program of the board with the export).
bool lock_set_skipped();

}  // namespace sim::unicorn_store_path
