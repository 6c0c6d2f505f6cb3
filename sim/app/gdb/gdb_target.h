// What a debugger sees of the simulated board, in the terms of the GDB
// remote protocol: the core's registers by the numbers of the target
// description, memory, breakpoints and watchpoints, and running and
// stopping with the signal each stop is reported with.
//
// Registers: r0-r12, sp, lr, pc (0-15) and xpsr (16) in the M-profile core
// feature; msp, psp, primask and control (17-20) in the M-profile system
// feature.  sp is whichever of msp and psp is in use; a write to control
// switches Thread code between them (in Handler mode SPSEL stays 0).
//
// Memory: flash and RAM are read and written directly.  A write to flash
// programs it, as a probe's flash loader would (`load` works; code already
// translated from there is dropped); so do the flash packets, block by
// block as the memory map gives them.  Peripheral registers are read
// without side effects (a receive buffer does not pop) and written through
// the bus as the core would write them.  A write that would not reach
// every byte (an unmapped address, a halfword to the system control space,
// which takes words only) writes nothing and fails.
//
// Comparators: the Cortex-M0 has four breakpoint and two watchpoint units,
// and so has the target unless it is given more.  Each hardware breakpoint
// takes a unit, and so does a software breakpoint in flash (a probe cannot
// patch flash with a BKPT: it spends a unit there too); one address takes
// one unit however it was inserted.  A software breakpoint in RAM takes
// none.  Each watchpoint takes a unit, whatever its length.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "board/board.h"

namespace app::gdb {

// Z/z packet types: 0 software and 1 hardware breakpoint, 2 write, 3 read
// and 4 access watchpoint.
enum class PointType : uint8_t { Software = 0, Hardware = 1, Write = 2, Read = 3, Access = 4 };

// How a stop is reported: the signal, and for watchpoints and breakpoints
// the stop reason's key ("watch", "rwatch", "awatch", "swbreak", "hwbreak").
struct StopInfo {
  int signal = 5;
  std::string reason;
  uint32_t data_address = 0;  // with a watch reason
  std::string message;        // said to the user first (a fault's cause)
  std::string value;          // with the replaylog reason: begin (the history's start)
};

// The comparators a target offers.
struct PointLimits {
  unsigned breakpoints = 4;
  unsigned watchpoints = 2;
};

class Target {
 public:
  static constexpr int kRegisters = 21;
  static constexpr int kPc = 15;
  // The flash's erase block, as the memory map tells the debugger.
  static constexpr uint32_t kFlashBlock = 0x100;

  explicit Target(sim::Board& board, PointLimits limits = {}) : board_(board), limits_(limits) {}

  // A debugger came, or attached again: the core halts where it is (a
  // probe's connect) and faults stop it from now on.
  void attach();
  // It went: breakpoints and watchpoints removed, faults taken as usual, the
  // core free to run.  No longer attached.
  void detach();
  // The program was killed: as detach(), but the core stays halted (the
  // session has reset the board) until the debugger attaches again or goes.
  void kill();
  // Between attach() and detach() or kill().
  bool attached() const { return attached_; }

  // The target description (qXfer:features:read:target.xml) and the memory
  // map (qXfer:memory-map:read): flash, RAM and the register blocks.
  static const std::string& target_xml();
  static const std::string& memory_map_xml();

  std::optional<uint32_t> read_register(int n) const;
  bool write_register(int n, uint32_t value);

  // Up to `n` bytes from `address`: fewer when the range runs into an
  // unmapped address, none when it starts at one.
  std::vector<uint8_t> read_memory(uint32_t address, size_t n) const;
  // False (nothing written) when any byte of the range cannot be written.
  bool write_memory(uint32_t address, std::string_view bytes);
  // Flash only: erases whole blocks to 0xFF, programs bytes.  False (nothing
  // done) for a range outside flash or, erasing, not of whole blocks.
  bool erase_flash(uint32_t address, uint32_t length);
  bool program_flash(uint32_t address, std::string_view bytes);

  // False when the comparators are all taken, or the address cannot hold a
  // point.

  bool insert_point(PointType type, uint32_t address, uint32_t length);
  bool remove_point(PointType type, uint32_t address, uint32_t length);

  // Running.  `deliver` is the signal the client resumes with: with a
  // fault held, SIGSEGV (11) takes the HardFault, anything else drops it
  // and the instruction at the pc runs again.
  void resume(int deliver);  // the board may run; the session runs it
  // One instruction (or one exception's entry), stopped again at once.
  sim::StopReason step(int deliver);
  void halt(int signal);  // stop now (2 for the interrupt byte)

  bool running() const { return running_; }
  // After the session's run: true when the core has stopped (a breakpoint,
  // a watchpoint, a fault, a halt; or a core that is locked up or stuck,
  // which can never go on).  Running becomes false.
  bool check_stopped();
  StopInfo stop_info() const;
  // How a stop of the core's is reported (a breakpoint's kind, a
  // watchpoint's address, a fault's cause).
  StopInfo info_of(const sim::DebugStop& stop) const;
  // Where going back left the core: reported as its stop until it runs.
  void stopped_back(StopInfo info) {
    reported_ = std::move(info);
    running_ = false;
  }

  sim::Board& board() { return board_; }

 private:
  // Peripheral registers for the debugger, side-effect free.
  std::optional<std::vector<uint8_t>> read_device(uint32_t address, size_t n) const;
  void release_fault(int deliver);
  void clear_points();
  // Breakpoint units in use: an address that is hardware or in flash.
  unsigned break_units() const;
  bool takes_unit(uint32_t address, uint8_t kinds) const;

  sim::Board& board_;
  PointLimits limits_;
  bool attached_ = false;
  bool running_ = false;
  int halt_signal_ = 5;
  uint64_t resumed_at_ = 0;  // the board's instruction count at resume()
  // Breakpoints by address: inserted as software, hardware or both.
  std::map<uint32_t, uint8_t> breaks_;
  std::set<std::tuple<uint32_t, uint32_t, uint8_t>> watches_;  // address, length, type
  // The stop to report instead of the one the board holds, until the core
  // runs: where going back left it (stopped_back()), or a pause that came
  // before the board ran an instruction since resume() (the board still
  // holds the stop it resumed from, a breakpoint say, which is not why it
  // stopped now).
  std::optional<StopInfo> reported_;
};

}  // namespace app::gdb
