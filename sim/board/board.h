// The simulated VEK1302 evaluation board: a Cortex-M0 core (Unicorn) with
// flash, 16 KB of RAM, the microcontroller's peripherals, two TDB4718 bridge
// devices in a daisy chain on the SPI bus, and a serial terminal on the
// console line.  It runs the unmodified firmware image.
//
// This is the API that the tests, the benchmarks and bridgeterm-sim use.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/device.h"
#include "base/regs.h"
#include "base/sim_time.h"
#include "base/trace.h"
#include "base/wiring.h"
#include "board/board_types.h"

namespace sim {

class BlockCounts;
class EdgeMap;

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Programs the flash with the loadable segments of an ELF image (the rest
  // erased) and loads its symbol table, then resets.  False with a one-line
  // message on failure: an image whose segments do not all load into flash
  // (one that loads into RAM included: a power-on finds nothing there), or
  // without a vector table at 0x10001000.
  bool load_elf(const std::string& path, std::string* error = nullptr);
  // What names the loaded image: the SHA-256 of its loadable contents (each
  // segment's load address, length and bytes), 64 hex digits; empty before
  // an image is loaded.  Two builds that load the same bytes have the same.
  const std::string& image_hash() const;
  // The file load_elf() loaded last; empty before.
  const std::string& image_path() const;
  // What load_elf() would say of an image, without a board: for a program
  // to check the image before it opens its outputs.
  static bool check_elf(const std::string& path, std::string* error = nullptr);

  // Power-on reset of what the flash holds, as on the real board: the flash
  // keeps what load_elf(), a debugger's load or any other write put there;
  // RAM filled with 0xA5, every peripheral at its reset value, time 0, SP
  // and PC from the vector table at 0x10001000, logs cleared.
  void reset();

  // --- snapshots ---------------------------------------------------------------
  // The whole board as it is now, copied in memory: the core's registers,
  // exception, sleep and fault state, time and cycle and instruction counts,
  // RAM and flash, every peripheral's registers and scheduled events, the
  // pins' nets and outside drives, the bridge devices, the terminal on the
  // console line (what it still has to send, the frame on the line, the
  // output it decoded), the SPI frames and pin history recorded, the fault
  // reports and the peripheral access log.  restore() puts all of it back,
  // as often as wanted: the board then goes on exactly as it went on from
  // the snapshot, so the same input gives the same console output, pins,
  // frames, trace lines and cycle and instruction counts.  No listener hears
  // of a restore.  Not in a snapshot: the options, the loaded image's
  // symbols, the trace's categories and sink, the listeners, whether pin
  // history and the access log record, and the wall time of the statistics.
  // A snapshot belongs to the board that took it and to the image loaded
  // then; both are taken and restored between runs (not from a listener
  // while the board runs).  Either mistake throws std::logic_error.
  class Snapshot {
   public:
    Snapshot(Snapshot&&) noexcept;
    Snapshot& operator=(Snapshot&&) noexcept;
    ~Snapshot();
    Time time() const;  // the board's time when it was taken
    // About how much memory it holds: the memories, the records that grow
    // with the run (console output, pin history, SPI frames) and the rest.
    size_t bytes() const;

   private:
    friend class Board;
    struct Data;
    explicit Snapshot(std::unique_ptr<Data> data);
    std::unique_ptr<Data> data_;
  };
  Snapshot snapshot() const;
  void restore(const Snapshot& snapshot);
  // A snapshot's byte form (base/byte_form.h), for a snapshot file, and a
  // snapshot of this board with the image loaded now read back from one:
  // false with the reader's error (and its offset) when the bytes do not
  // make one.  The file around them (its format, the image's hash, a
  // checksum) is the program's.  False from write_snapshot() when an event
  // pending cannot be named in bytes.
  bool write_snapshot(const Snapshot& snapshot, ByteWriter& w) const;
  bool read_snapshot(ByteReader& r, Snapshot* out) const;

  // --- input from outside ---------------------------------------------------------
  // Called with everything that reaches the board from outside, once it is
  // made (BoardInput, board_types.h): each call below that changes what
  // the firmware does from then on reports itself here with the moment it
  // came -- console_send() and the line's faults, bridge_inject_diag(),
  // bridge_set_revision(), set_bridges(), the writes to memory and
  // registers (write8/32(), write_bytes(), debug_write(), mmio_write()),
  // mmio_read(), set_reg() and the other core registers, reset(),
  // set_halt_on_fault(), discard_held_fault(), call().  What only looks
  // (reads, logs, the trace) is no input, nor are breakpoints, watchpoints
  // and halts, nor the switches that change the speed only.  Listeners must
  // not make inputs themselves.
  void on_input(std::function<void(const BoardInput&)> listener);
  // Makes `input` again, now, through the call that made it (and reports
  // it like any other).  False for a write the board refuses.
  bool apply(const BoardInput& input);
  // Instructions retired since power-on (BoardStats::instructions, cheaply).
  uint64_t instructions() const;

  // --- quiet runs ---------------------------------------------------------------------
  // On: no listener registered here hears anything -- console bytes, bridge
  // changes, nets (on_net()), inputs -- and the trace writes no line, while
  // the board runs through a stretch whose effects its listeners have seen
  // already (going back in time: a snapshot restored and run on to a moment
  // after it).  The board's own records (pin history, SPI frames, fault
  // reports, the console output) go on as always.
  void set_quiet(bool on);
  bool quiet() const;

  // --- a stretch the firmware computes on its own: a recorded replay ---------------
  // From a snapshot the core often computes for a while without looking at
  // anything outside it (start-up arithmetic, a search for a baud-rate
  // divider): no register of a peripheral or of the system control space
  // read or written, no exception, no sleep, no fault.  That stretch goes
  // the same way whatever the peripherals, the console line and the
  // bridges do meanwhile.  record_replay() runs it once from `from` (up to
  // `limit` at most) and leaves the board restored to `from`; an empty
  // replay (end() == begin()) when the core meets the outside at once.
  //
  // After restore(from), with nothing done to the core since (the console
  // may be sent anything, failures injected, the bridges taken off),
  // start_replay() lets the runs take the core's part from the recording: a
  // run that ends inside it runs only the events and stops where the core
  // would have stopped; a run past its end finds the core there as it was
  // recorded and goes on.  Until then time, the fault state, the pins and
  // the peripherals are current; anything that needs the core's own state
  // (registers, memory, statistics, a snapshot, a run with a condition or
  // to an address, a debugger) and an exception becoming pending bring the
  // core to where the board stands first, by running it alone from the
  // replay's start (listeners must not ask for it).  The board then goes on
  // exactly as it would have without the replay: only the speed differs.
  // False, replaying nothing, when the board is not as restored from the
  // replay's snapshot.
  class Replay {
   public:
    Replay();
    Replay(const Replay&);
    Replay& operator=(const Replay&);
    ~Replay();
    Time begin() const;  // the snapshot's time
    Time end() const;    // where the core first meets the outside (as far as recorded)

   private:
    friend class Board;
    struct Data;
    std::shared_ptr<const Data> data_;
  };
  Replay record_replay(const Snapshot& from, Time limit);
  bool start_replay(const Replay& replay);
  // Keeps the core's memory hook for the alignment check for good instead
  // of dropping it where the code is proven to need none: faster for many
  // short runs restored from a snapshot, which spend their time in
  // peripheral events rather than in computing.  Changes nothing the
  // firmware does.
  void keep_alignment_hook(bool on);
  // On from construction: the events that fall due while the core runs are
  // handled without stopping the emulation where nothing needs the stop (no
  // exception to take, the run not ending), and an idle loop whose next
  // pass would read what its last one read is passed on the host.  Off:
  // every event stops the emulation and every pass runs in it, the slow way
  // that these fast paths are checked against.  Changes nothing the
  // firmware does.
  void set_events_in_emulation(bool on);
  // Counts every block of code the core runs into `counts` from now on
  // (arch/block_counts.h: executions, branches, cycles, by call stack with
  // its stacks on), nullptr: no more.  The counts are the caller's: kept
  // across resets and restores, never in a snapshot.  With counts attached
  // no replay is recorded or started (an empty one, false): what it skips
  // must be counted.  Changes nothing the firmware does.  Between runs.
  void set_block_counts(BlockCounts* counts);
  BlockCounts* block_counts() const;
  // Counts the edges between blocks of code the core takes into `map`
  // (arch/edge_map.h) from now on; nullptr: no more.  The map is the
  // caller's: not reset, snapshotted or restored with the board.  It is a
  // view of the block counts: of those attached, else of counts of the
  // board's own that keep only the edges (and leave replays on).  Changes
  // nothing the firmware does.
  void set_edge_map(EdgeMap* map);

  // --- running ---------------------------------------------------------------
  Time now() const;
  // Host time spent inside the run calls so far (BoardStats::wall_seconds, cheaply).
  double wall_seconds() const;
  StopReason run_for(Time duration);
  StopReason run_until(Time t);
  // Runs until `done()` is true (checked after every event and at least every
  // simulated millisecond) or `timeout` of simulated time has passed.
  StopReason run_until(const std::function<bool()>& done, Time timeout);
  // The same for a `done()` that only an event can make true (what the
  // console terminal has received, say): checked after every event only.
  // The run ends where run_until() would end it, without stopping the core
  // every simulated millisecond to look.
  StopReason run_until_event(const std::function<bool()>& done, Time timeout);
  // Runs until the core is about to execute the instruction at the symbol's
  // (or address's) start.
  StopReason run_to(std::string_view symbol, Time timeout = seconds(1));
  StopReason run_to_address(uint32_t address, Time timeout = seconds(1));

  // Calls a firmware function in thread mode with up to four arguments in
  // r0-r3 and returns r0, or nothing when it faulted or did not return within
  // `timeout`.  Time and the peripherals run on meanwhile; the core's
  // registers are restored afterwards.
  std::optional<uint32_t> call(std::string_view function, std::initializer_list<uint32_t> args = {},
                               Time timeout = seconds(1));
  std::optional<uint32_t> call_address(uint32_t address, std::initializer_list<uint32_t> args = {},
                                       Time timeout = seconds(1));

  // --- console (the terminal at the other end of the console line) -----------
  // Queues bytes to be sent on the receive line, 8N1 at the terminal's bit
  // rate, one frame after the other from as soon as the line is free.
  void console_send(std::string_view bytes);
  bool console_idle() const;                  // nothing queued or on the line
  const std::string& console_output() const;  // every byte decoded from the transmit line
  void console_clear();
  // A session of any length keeps only the last `bytes` of the console's
  // output (console_output() then holds at least that many, at most twice
  // as many); console_output_offset() counts the bytes decoded before its
  // first, let go of or cleared (0 at power-on).  Every byte is kept
  // unless this is called.
  void limit_console_output(size_t bytes);
  uint64_t console_output_offset() const;
  // Called with each byte as the terminal decodes it (at its stop bit).
  void on_console_byte(std::function<void(uint8_t, Time)> listener);
  // Time at which the stop bit of the last byte decoded from the transmit line ended.
  Time console_last_byte_time() const;
  // Faults of the line, queued in order with the bytes: a break (the line
  // held low for `duration`, at least one frame time), and one frame of
  // `byte` with its stop bit low.  The console UART receives them as the
  // hardware does (a framing error, a break word 0x00) and traces them.
  void console_send_break(Time duration);
  void console_send_framing_error(uint8_t byte);
  // Whether the firmware's console receiver is set up: a character sent
  // before then is lost ("uart: 1 character lost, receiver not enabled").
  bool console_receiver_ready() const;

  // --- pins and bus --------------------------------------------------------------
  bool pin(int port, int pin) const;  // level of the net now
  const Waveform& net(int port, int pin) const;
  // Each change of what a net carries: a level, a pulse train, or a whole
  // UART frame (wiring.h; its edges are Waveform::next_change_after()).
  const std::vector<PinChange>& pin_history() const;
  // Called with what a net carries from each change on (a waveform writer's,
  // a view's), except while the board is quiet.
  void on_net(int port, int pin, std::function<void(const Waveform&, Time)> listener);
  // Recording of pin changes, on from power-up.  A long session turns it off
  // (the history grows with every change); what was recorded stays until
  // clear_history().
  void set_pin_history(bool on);
  // Recording of SPI frames, on from power-up; what was recorded stays
  // until clear_history().
  void set_spi_history(bool on);
  const std::vector<SpiFrame>& spi_frames() const;
  void clear_history();  // pin history and SPI frames

  // --- bridge devices ----------------------------------------------------------
  // Sets the diagnosis byte that channel 1's or 2's device reports (failure
  // bits in the layout the firmware decodes, e.g. 0xD3 for under-voltage)
  // until a reset-diagnosis frame clears it back to 0xDF.
  void bridge_inject_diag(int channel, uint8_t diagnosis);
  void bridge_set_revision(int channel, uint8_t revision);
  BridgeState bridge(int channel) const;
  // Takes the bridge devices off the SPI bus or puts them back while the
  // board runs (at start-up: BoardOptions::bridges).  Off, MISO floats high
  // and both channels read disabled; back, the devices start from power-on.
  void set_bridges(bool present);
  bool bridges_present() const;
  // What a channel's bridge output `out` (1 or 2) carries: the PWM while the
  // channel drives forward (OUT1) or in reverse (OUT2), low otherwise.
  Waveform bridge_output(int channel, int out) const;
  // Called whenever a channel's bridge state changes.
  void on_bridge_change(std::function<void(int channel, const BridgeState&, Time)> listener);

  // --- memory and symbols --------------------------------------------------------
  std::optional<uint32_t> symbol(std::string_view name) const;  // address (Thumb bit cleared for functions)
  std::optional<uint32_t> symbol_size(std::string_view name) const;
  uint32_t read32(uint32_t address) const;  // flash or RAM
  uint16_t read16(uint32_t address) const;
  uint8_t read8(uint32_t address) const;
  std::vector<uint8_t> read_bytes(uint32_t address, size_t n) const;
  void write32(uint32_t address, uint32_t value);  // RAM (or flash: programs it, kept across resets)
  void write8(uint32_t address, uint8_t value);
  // Bytes into RAM or flash (patching the image), code translated from
  // there dropped once; false (nothing written) unless the whole range is
  // one of the two.
  bool write_bytes(uint32_t address, const uint8_t* bytes, size_t n);
  // Peripheral registers, through the bus as the core would access them
  // (logged and with side effects).
  uint32_t mmio_read(uint32_t address, unsigned size = 4);
  void mmio_write(uint32_t address, uint32_t value, unsigned size = 4);
  uint32_t reg(int r) const;  // core register r0..r15
  void set_reg(int r, uint32_t value);

  // --- debug access (what a debugger attached to the board sees) -------------------
  // n bytes from RAM, flash or the register blocks.  A register is read
  // without side effects: a FIFO output register gives its head without
  // popping it, a flag that a read clears stays set, a reserved word is not
  // reported.  Nothing when any of the bytes is unmapped (outside RAM,
  // flash and the register blocks).  Never a fault, never a trace line.
  std::optional<std::vector<uint8_t>> debug_read(uint32_t address, size_t n);
  // Writes RAM directly and flash by patching the image (as a debugger's
  // load does: the core decodes the changed code again); registers go
  // through the bus as the core's stores would (widest aligned accesses,
  // with their side effects and mmio trace lines).  False, with nothing
  // written, when any byte is unmapped or a register range cannot be
  // written so (the system control space takes whole words only).
  bool debug_write(uint32_t address, std::span<const uint8_t> bytes);

  // --- the memory map and names (board/memory_map.h) ------------------------------------
  // The core's memories and bus windows, and every register block at its
  // address, in address order.
  std::span<const MemoryArea> memory_areas() const;
  std::span<const regs::BlockInfo> register_blocks() const;
  // "USIC0_CH1.TBUF[0]" for a register's address; empty where none is.
  std::string register_name(uint32_t address) const;
  // "uart_print+14" for an address in the image's code; empty when no
  // symbol covers it.
  std::string code_symbol(uint32_t address) const;

  // --- debugging (a debugger attached to the core) ------------------------------
  // Breakpoints (instruction addresses in flash or RAM) and watchpoints
  // (address ranges) are comparators beside the core: memory is never
  // patched.  A run that reaches one returns StopReason::Debug with the core
  // standing before the instruction, the watched access not made
  // (debug_stop() says why); the next run or step goes on from there.  False
  // when the address cannot hold a point, or there is none to remove.
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clear_debug_points();
  // On: a fault stops the core at the faulting instruction before the
  // HardFault is taken; the next run or step takes it, unless
  // discard_held_fault() drops it (the core then executes the instruction
  // at the PC again).  A BKPT instruction halts the core instead of faulting.
  void set_halt_on_fault(bool on);
  void discard_held_fault();
  // Executes exactly one instruction, time advancing by its cycles; with an
  // exception pending that may preempt, takes that exception's entry
  // instead (the core then stands at the handler's first instruction).
  // StopReason::Debug, or Fault for a core that is locked up or stuck.
  StopReason step();
  // Stops the core: at once between runs, at the end of the current block
  // when called during one (from a condition or a listener).
  void request_halt();
  // While set, runs stop (StopReason::TimeReached) as soon as `n`
  // instructions have retired in all, before the next one, inside a block
  // if it must be; where no instruction runs (sleep, an idle loop passed
  // over) time goes on to the run's limit.  With the time of a moment and
  // its count, a run comes to exactly that moment, wherever a debugger or
  // an input stood there.  The blocks run one at a time meanwhile: set it
  // for the last stretch only.  No stop, this one, a breakpoint's, a
  // watchpoint's or a step's, changes what the firmware does: a run goes
  // on from inside a block as the block would have.
  void stop_at_instructions(std::optional<uint64_t> n);
  bool debug_stopped() const;
  const DebugStop& debug_stop() const;
  // Core registers beside r0..r15.
  uint32_t xpsr() const;
  void set_xpsr_flags(uint32_t value);  // N, Z, C and V
  uint32_t primask() const;
  void set_primask(uint32_t value);
  // The banked stack pointers and CONTROL (SPSEL: thread code on the
  // process stack); sp (r13) is whichever of the two is in use.
  uint32_t msp() const;
  void set_msp(uint32_t value);
  uint32_t psp() const;
  void set_psp(uint32_t value);
  uint32_t control() const;
  void set_control(uint32_t value);  // SPSEL; ignored in Handler mode, as MSR is

  // --- peripheral access log -----------------------------------------------------
  void set_mmio_log(bool on);
  const std::vector<MmioAccess>& mmio_log() const;
  void clear_mmio_log();

  // --- status ----------------------------------------------------------------------
  const FaultInfo& fault() const;
  // The report of the first fault since reset and of the latest one (a
  // HardFault, a lock-up, a handler's endless loop): registers, frame and
  // call chain as fault_report.h describes.  Each is traced as a block of
  // `fault` lines when it happens; the fault category is on from power-up.
  const std::vector<FaultReport>& fault_reports() const;
  BoardStats stats() const;

  Context& context();  // trace, wiring (for waveform writers), events
  const BoardOptions& options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
