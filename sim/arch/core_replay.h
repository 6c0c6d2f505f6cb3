// The core's recorded replay: a stretch the core computes on its own,
// recorded once from a snapshot and taken from the recording by later runs
// from the same snapshot, so that it is not computed again.
//
// From a snapshot the core often computes for a while without looking at
// anything outside it (start-up arithmetic, a search for a divider): no
// register of a peripheral or of the system control space read or written,
// no exception, no sleep, no fault, no change of PRIMASK or CONTROL, no
// idle time skipped.  Such a stretch goes the same way whatever the
// peripherals do meanwhile.
//
// boundaries() runs the core from the snapshot restored last, stopping at
// every block boundary up to `limit`, and gives the cycle counts of the
// boundaries up to the last one before the core first met the outside (the
// first is where it started).  record() keeps them with the core's state at
// the last one (taken by the caller, who ran there again from the same
// snapshot).  After that snapshot is restored again, with nothing done to
// the core since (the peripherals may be told anything), start() lets the
// runs take the core's part from the recording: a run that ends inside it
// runs the events only, at the boundaries where the core would have met
// them, and stops at the boundary the core would have stopped at; a run
// past its end puts the recorded state in place there (keeping the system
// control space and the access log as the events left them) and goes on as
// usual.
//
// Whatever needs the core's own state before that (its registers, memory
// or counts, a snapshot, a run with a condition or a breakpoint, a
// debugger), an exception becoming pending or the clock changing, and
// SysTick falling due inside a recorded block (where the core takes it,
// core_landing.h) first bring the core to where the board stands
// (settle()), running it alone from the replay's start with no events and
// the system control space as it was recorded.  A listener must not ask
// for it while events run.  Time, the fault state and the peripherals are current all along.
// Changes nothing the firmware does: only the speed.
//
// The replay is the one part above the run: it drives the core it belongs
// to (CoreM0 lets it), through the other parts' own interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arch/core_snapshot.h"
#include "arch/core_types.h"
#include "arch/system_control.h"
#include "base/sim_time.h"

namespace sim {

class CoreM0;

class CoreReplay {
 public:
  struct Recording {
    uint64_t from = 0;            // the serial of the snapshot it starts from
    std::vector<uint64_t> stops;  // cycle counts of the boundaries, the start first
    SystemControl::Snapshot sc;   // the system control space at the start
    CoreSnapshot end;             // the core at the last boundary
  };

  explicit CoreReplay(CoreM0& core) : core_(core) {}
  CoreReplay(const CoreReplay&) = delete;
  CoreReplay& operator=(const CoreReplay&) = delete;

  // --- recording and starting --------------------------------------------
  std::vector<uint64_t> boundaries(Time limit);
  std::shared_ptr<const Recording> record(std::vector<uint64_t> stops, CoreSnapshot end) const;
  // False, replaying nothing, when the core is not as restored from the
  // recording's snapshot (or is replaying already).
  bool start(std::shared_ptr<const Recording> recording);

  // --- for the core --------------------------------------------------------
  bool active() const { return recording_ != nullptr; }
  void settle() const {
    if (recording_) const_cast<CoreReplay*>(this)->catch_up();
  }
  // A run while the core replays.
  StopReason run(Time limit);
  // The core changed other than by a restore: no replay starts from here.
  void touched() { pristine_ = 0; }
  // Restored from the snapshot `serial` (no replay goes on).
  void restored(uint64_t serial) {
    recording_.reset();
    pristine_ = serial;
  }
  // The core met the outside: an access on the bus, an exception entered.
  void met_outside() { ++outside_; }
  void stop() { recording_.reset(); }

 private:
  void catch_up();
  void take_end(const CoreSnapshot& end);

  CoreM0& core_;
  // The snapshot restored last while nothing else has changed the core
  // (its serial, 0 for none), and how often the core has met the outside.
  uint64_t pristine_ = 0;
  uint64_t outside_ = 0;
  std::shared_ptr<const Recording> recording_;  // the replay under way
  size_t at_ = 0;                               // the boundary of it the board stands at
  bool in_events_ = false;                      // run() runs the events of a boundary
};

}  // namespace sim
