// The debug information of an Arm ELF image (its DWARF, read with libdw):
// the line table, the functions with their inlined instances, and the call
// frame information of .debug_frame, for the fault report's call chain, the
// firmware's coverage and profiles by call stack.
//
// Lines and functions are read once, at load, into tables sorted by address:
// a query is a binary search, cheap enough to map millions of addresses.
// Only code counts: a line row or a function range outside the image's code
// sections (code the linker discarded keeps its DWARF, at address 0) is left
// out.
//
// Several rows can begin at one instruction: the compiler's "views",
// statements that begin there without code of their own (a function's
// opening line and its first statement at its first instruction, say).
// All but the last have no bytes; the last holds the instruction.
// line_at() picks one as gdb does; lines_at() gives them all.
//
// Addresses are as DWARF gives them, Thumb bit clear; an address with bit 0
// set lies in the same instruction and finds the same row.
//
// Example: the call chain from the core's registers, with file:line.
//   sim::DebugInfo info;
//   if (info.load(path, &error) != sim::DebugInfo::Load::Ok) ... fall back
//   auto read = [&](uint32_t a, size_t n) { return board.debug_read(a, n); };
//   const sim::CallChain chain = info.call_chain(sim::FrameRegisters::innermost(regs), read);
//   for (const sim::FrameRegisters& frame : chain.frames)
//     if (const sim::LineEntry* line = info.line_at(frame.code_address()))
//       ... frame.pc(), info.file(line->file), line->line
//   if (chain.end.status == sim::Unwound::Status::ExceptionReturn) ... the stacked frame at chain.end.cfa
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct CodeRange {
  uint32_t begin = 0;
  uint32_t end = 0;  // past the last byte
  bool contains(uint32_t address) const { return address >= begin && address < end; }
};

// One row of the line table: the instructions [begin, end) are of `line`
// of file `file` (an index for DebugInfo::file()); begin == end for a row
// followed by another at the same address.
struct LineEntry {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t file = 0;
  uint32_t line = 0;
  uint32_t column = 0;   // 0: not given
  bool is_stmt = false;  // a place for a breakpoint on the line (the compiler's recommendation)
};

// A function with code (a DWARF subprogram), or an inlined instance of one
// (an inlined subroutine) inside another function or instance.
struct DebugFunction {
  static constexpr uint32_t kNoFile = UINT32_MAX;

  // As the symbol table names the function's code, demangled without the
  // parameters ("Shell::execute", "uart_print"); where no symbol does (an
  // inlined instance) by DWARF's linkage name, else by its name in its
  // namespaces and classes ("(anonymous namespace)::exchange").
  std::string name;
  std::string linkage_name;      // the symbol or DWARF's linkage name as is: "_ZN5Shell7executeEPKc", "main"
  uint32_t decl_file = kNoFile;  // where the function is defined
  uint32_t decl_line = 0;
  std::vector<CodeRange> ranges;  // by address; most functions have one
  // Where the function begins: its first instruction, or for an inlined
  // instance where the compiler says the inlined call begins (which can be
  // the caller's instruction just before the instance's code).
  uint32_t entry = 0;
  // An inlined instance: the function or inlined instance (an index for
  // DebugInfo::functions()) it was inlined into, and the place of the call
  // there.  -1 for a function of its own.
  int caller = -1;
  uint32_t call_file = kNoFile;
  uint32_t call_line = 0;
  bool inlined() const { return caller >= 0; }
};

// The core registers of one frame of a call chain, and which of them are
// known there (a caller's scratch registers are not).
struct FrameRegisters {
  std::array<uint32_t, 16> r{};  // r0-r12, SP, LR, PC
  uint16_t known = 0xFFFF;       // bit n: r[n] is the frame's value
  // A caller's frame: its PC is a return address, past the call; its code
  // is looked up at the call (a call to a function that never returns can
  // be the last instruction of a function).
  bool returned_to = false;

  static FrameRegisters innermost(const std::array<uint32_t, 16>& regs) {
    FrameRegisters f;
    f.r = regs;
    return f;
  }
  uint32_t pc() const { return r[15]; }
  uint32_t sp() const { return r[13]; }
  bool has(int n) const { return (known >> n) & 1u; }
  // The address of the frame's own code: the PC, or inside the call
  // instruction for a caller.  Line and function look-ups take this.
  uint32_t code_address() const { return returned_to ? pc() - 1 : pc(); }
};

// What one unwinding step found.
struct Unwound {
  enum class Status {
    Caller,           // the caller's registers are in `caller`
    Outermost,        // the return address is undefined by the frame information, or LR's reset value
    ExceptionReturn,  // the return address is an EXC_RETURN value: an exception frame lies at the CFA
    NoFrameInfo,      // no frame description covers the code address
    Unreadable,       // the CFA or the return address needs memory the reader refused, or a register not known
    Unsupported,      // the frame information uses an expression this reader does not evaluate
    Stalled,          // (call chains) the caller's frame would not lie above this one: a corrupt stack
  };
  Status status = Status::NoFrameInfo;
  uint32_t cfa = 0;  // the canonical frame address, the caller's SP: 0 where it could not be computed
  // LR's rule's value, as the call left it: Thumb bit set, or the EXC_RETURN
  // value for an exception frame; 0 where it could not be computed.
  uint32_t return_address = 0;
  // PC = return address with bit 0 clear, SP = CFA, the registers the
  // frame saved or left alone; the others not known.
  FrameRegisters caller;
};

// A call chain, innermost frame first, and the step that ended it (an
// exception frame at end.cfa for ExceptionReturn).
struct CallChain {
  std::vector<FrameRegisters> frames;
  Unwound end;
};

// Reads `size` bytes of the target at `address`, or nothing where it
// cannot (Board::debug_read fits).
using MemoryReader = std::function<std::optional<std::vector<uint8_t>>(uint32_t address, size_t size)>;

// The values LR holds in an exception handler, which return from the
// exception when loaded into the PC: to Handler mode, to Thread mode on the
// main stack, to Thread mode on the process stack.
constexpr bool is_exc_return(uint32_t value) {
  return value == 0xFFFFFFF1u || value == 0xFFFFFFF9u || value == 0xFFFFFFFDu;
}
// LR's value out of reset: the return address of the reset handler, which
// no call made.
constexpr uint32_t kResetLr = 0xFFFFFFFFu;

class DebugInfo {
 public:
  enum class Load {
    Ok,
    None,     // a readable image without debug information (stripped, built without -g)
    Refused,  // not a readable Arm ELF image, or its debug information is corrupt
  };

  DebugInfo();
  ~DebugInfo();
  DebugInfo(DebugInfo&&) noexcept;
  DebugInfo& operator=(DebugInfo&&) noexcept;

  // Reads the image's debug information, replacing what was read before.
  // For None and Refused a one-line message in *error, and the tables empty.
  Load load(const std::string& path, std::string* error = nullptr);

  // --- lines ---------------------------------------------------------------
  // Every row in the image's code, by address; rows at one address in the
  // table's order.  Rows with bytes do not overlap.
  std::span<const LineEntry> lines() const { return lines_; }
  // The line of the instruction that holds the address, as gdb names it:
  // of the rows beginning at that instruction the last that is a
  // statement, else the last.  Null if no row holds the address.
  const LineEntry* line_at(uint32_t address) const;
  // Every row beginning at the instruction that holds the address, in the
  // table's order (a function's first row at its entry is its opening
  // line); empty if no row holds it.
  std::span<const LineEntry> lines_at(uint32_t address) const;
  // The rows whose instructions overlap [begin, end) and those without
  // bytes at an address in it: every line that executing [begin, end)
  // executes.  By address.
  std::span<const LineEntry> lines_in(uint32_t begin, uint32_t end) const;
  // Source file names, absolute where the image names its build directory.
  const std::string& file(uint32_t index) const { return files_.at(index); }
  size_t file_count() const { return files_.size(); }

  // --- functions -----------------------------------------------------------
  // Every function with code and every inlined instance, functions before
  // the instances inlined into them.
  std::span<const DebugFunction> functions() const { return functions_; }
  // The innermost function or inlined instance whose code holds the
  // address, or null; its callers by DebugFunction::caller.
  const DebugFunction* function_at(uint32_t address) const;
  // The same, innermost first, up to the function of its own.
  std::vector<const DebugFunction*> inline_chain(uint32_t address) const;

  // --- call frames ---------------------------------------------------------
  bool has_frame_info() const;
  // One step up the call chain from `frame`, with .debug_frame.  Safe to
  // call from several threads.
  Unwound unwind(const FrameRegisters& frame, const MemoryReader& read) const;
  // The chain from `innermost` up, step by step, to its start, an
  // exception frame, a step that fails, or `max_frames` frames (Stalled).
  CallChain call_chain(const FrameRegisters& innermost, const MemoryReader& read, size_t max_frames = 64) const;

 private:
  struct Libdw;
  struct Painted {  // a stretch of code and its innermost function
    uint32_t begin = 0, end = 0;
    int function = 0;
  };
  void clear();
  void paint();

  std::vector<LineEntry> lines_;
  std::vector<std::string> files_;
  std::vector<DebugFunction> functions_;
  std::vector<Painted> painted_;  // by address, disjoint
  std::unique_ptr<Libdw> dw_;     // the image and libdw's handles, for the frame information
};

}  // namespace sim
