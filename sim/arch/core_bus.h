// The core's bus and memory map: the flash and RAM it runs from, the
// register blocks of the peripherals, and what it says about the accesses.
//
// Map: flash 0x10000000-0x1000FFFF (read and execute; the image from
// 0x10001000, the word at 0x10000000 is the board's return trap for calls),
// RAM 16 KB at 0x20000000, the peripheral areas 0x40000000-0x4FFFFFFF and
// the private peripheral bus 0xE0000000-0xE00FFFFF as memory-mapped I/O
// through one dispatcher: register blocks by address range (the board's,
// map_device()) and the system control space at 0xE000E000.  Everything
// else there reads 0, ignores writes and is reported once per word.  All
// other addresses are unmapped (Unicorn faults them).  Flash outside the
// image reads 0xFF (erased).
//
// Choices: the system control space takes word accesses only (a byte or
// halfword one is refused, as the priority registers are on this core); a
// refused access has no effect, and the caller decides what it is (a fault
// of the core, or a host access reported).  The last block found is
// remembered: a loop polling one register finds it again at once.
//
// Every access the core makes goes into the access log (while it is on)
// and onto the `mmio` trace: `mmio: rd4 USIC0_CH1.TRBSR -> 0x00000808 (pc
// 0x100012A4 <uart_print+8>)` and `mmio: wr4 ... = ...`, with the names
// from the Context's hooks (the hex address where no register is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "arch/core_types.h"
#include "arch/system_control.h"
#include "base/device.h"

namespace sim {

class CoreBus {
 public:
  static constexpr uint32_t kFlashBase = 0x10000000;
  static constexpr uint32_t kFlashSize = 0x10000;
  static constexpr uint32_t kImageBase = 0x10001000;   // vector table
  static constexpr uint32_t kReturnTrap = 0x10000000;  // where a call returns to
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 0x4000;
  static constexpr uint32_t kPeriphBase = 0x40000000;
  static constexpr uint32_t kPeriphSize = 0x10000000;
  static constexpr uint32_t kPpbBase = 0xE0000000;
  static constexpr uint32_t kPpbSize = 0x100000;
  static constexpr uint32_t kScsBase = 0xE000E000;
  static constexpr uint32_t kScsSize = 0x1000;

  static constexpr bool in_flash(uint32_t address) { return address - kFlashBase < kFlashSize; }
  static constexpr bool in_ram(uint32_t address) { return address - kRamBase < kRamSize; }
  static constexpr bool in_scs(uint32_t address) { return address - kScsBase < kScsSize; }

  CoreBus(Context& ctx, SystemControl& sc);
  CoreBus(const CoreBus&) = delete;
  CoreBus& operator=(const CoreBus&) = delete;

  // --- memory ------------------------------------------------------------
  uint8_t* flash() { return flash_.data(); }
  uint8_t* ram() { return ram_.data(); }
  const uint8_t* flash() const { return flash_.data(); }
  const uint8_t* ram() const { return ram_.data(); }
  // Host-side memory (flash or RAM) of n bytes from `address`, nullptr
  // where they are not all in one of them.
  uint8_t* host_ptr(uint32_t address, size_t n) {
    if (address >= kFlashBase && address - kFlashBase + n <= kFlashSize) return flash_.data() + (address - kFlashBase);
    if (address >= kRamBase && address - kRamBase + n <= kRamSize) return ram_.data() + (address - kRamBase);
    return nullptr;
  }
  const uint8_t* host_ptr(uint32_t address, size_t n) const { return const_cast<CoreBus*>(this)->host_ptr(address, n); }
  uint32_t flash_word(uint32_t address) const;

  // --- register blocks ---------------------------------------------------
  // A register block of the bus; the system control space is mapped here
  // already.
  void map_device(uint32_t base, uint32_t size, MmioDevice* device);
  SystemControl& system_control() { return sc_; }

  // What an access did: done, or refused (and why, for the fault).
  enum class Refusal : uint8_t { None, Unaligned, ScsWidth };
  struct Result {
    uint32_t value = 0;
    Refusal refused = Refusal::None;
    const char* cause = "";
    bool scs_written = false;  // a write to the system control space: an exception may be deliverable
  };
  // The access itself, with its side effects (not logged: record() is).
  Result dispatch(uint32_t address, unsigned size, bool write, uint32_t value);
  // What a read would give now, without its effects.
  uint32_t peek(uint32_t address, unsigned size);
  // Whether a read would do nothing beyond giving that value.
  bool read_is_pure(uint32_t address) const;
  // Whether the register's value can change with no event (device.h).
  bool read_changes_alone(uint32_t address) const;

  // --- what the bus says ---------------------------------------------------
  // An access made at `at` by the instruction at `pc`: into the log and
  // onto the trace (`shown`: the value written or read), where they are on.
  void record(Time at, uint32_t pc, uint32_t address, uint32_t shown, unsigned size, bool write) {
    if (log_on_ || ctx_.trace.enabled(TraceCat::Mmio)) record_on(at, pc, address, shown, size, write);
  }
  void set_log(bool on) { log_on_ = on; }
  bool logging() const { return log_on_; }
  const std::vector<MmioAccess>& log() const { return history_.log; }
  void clear_log() { history_.log.clear(); }

  // --- snapshots -----------------------------------------------------------
  // The access log and the words reported, apart from the memory: a
  // recorded replay's end puts the memory back and keeps these.
  struct History {
    std::unordered_set<uint32_t> reported_words;
    std::vector<MmioAccess> log;
  };
  struct Snapshot {
    std::vector<uint8_t> ram, flash;
    History history;
  };
  Snapshot snapshot() const { return Snapshot{ram_, flash_, history_}; }
  // Puts RAM back (flash with `flash` too: it changes only by host writes)
  // and the history.
  void restore(const Snapshot& x, bool flash);
  History take_history() { return std::move(history_); }
  void put_history(History h) { history_ = std::move(h); }
  void reset();  // no history; the memory is the board's to fill

 private:
  struct Region {
    uint32_t base, size;
    MmioDevice* device;
  };
  const Region* region_at(uint32_t address) const;
  void record_on(Time at, uint32_t pc, uint32_t address, uint32_t shown, unsigned size, bool write);

  Context& ctx_;
  SystemControl& sc_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  std::vector<Region> regions_;
  mutable const Region* last_region_ = nullptr;  // where region_at() found the last address
  bool log_on_ = false;
  History history_;
};

SIM_BYTE_FIELDS(CoreBus::History, s.reported_words, s.log)
SIM_BYTE_FIELDS(CoreBus::Snapshot, s.ram, s.flash, s.history)

}  // namespace sim
