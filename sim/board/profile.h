// Where the firmware's cycles went, by call stack: block counts kept with
// their call stacks (arch/block_counts.h), named by the image's debug
// information (by its symbol table where it has none), in two formats:
//
//   folded     collapsed stacks, one line per stack: its frames from the
//              outermost joined by ';', a space and the cycles spent there
//              ("main;shell_execute;uart_print 1840"), as flamegraph.pl,
//              inferno and speedscope read them
//   callgrind  the format of callgrind_annotate and kcachegrind: each
//              function's cycles by source line, and its calls with their
//              counts and the cycles spent inside them
//
// The frames of a stack: each function called by a BL or BLX (or by the
// board, Board::call()); an exception as "[SysTick]" (fault_report.h's
// names) on the stack it interrupted, whose own cycles are its entry and
// return; then the function the code lies in, where it is not the one
// called (an exception's handler, code reached by a jump), and the
// functions inlined into it, each a frame of its own.  Code no function or
// symbol covers (the veneers in RAM) is named by its address.
//
// Each block's cycles go to its instructions: to each, its cycles in the
// core's timing table for every time it ran; what is left (the credit of a
// conditional branch that fell through, the idle time skipped in a waiting
// loop, the sleep after a WFI) to the block's last instruction.  So a
// profile's cycles add up to the counts' and these to the core's clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arch/block_counts.h"
#include "base/debug_info.h"
#include "base/elf_image.h"

namespace sim {

class Board;

enum class ProfileFormat : uint8_t { Folded, Callgrind };
// "folded" or "callgrind".
std::optional<ProfileFormat> profile_format_named(std::string_view name);
// By a file's name: collapsed stacks for NAME.folded, else callgrind.
ProfileFormat profile_format_of(std::string_view path);

class ImageProfile {
 public:
  // Reads the image, and its debug information when it has some; false
  // with a one-line message when the image cannot be read.
  bool load(const std::string& image_path, std::string* error);
  bool has_debug_info() const { return has_dwarf_; }

  std::string folded(const BlockCounts& counts) const;
  // `command`: the run's command line, for the file's cmd: header.
  std::string callgrind(const BlockCounts& counts, const std::string& command) const;
  std::string text(ProfileFormat format, const BlockCounts& counts, const std::string& command) const {
    return format == ProfileFormat::Folded ? folded(counts) : callgrind(counts, command);
  }

  // The call stack the board's core stands in now, outermost first, as
  // counts attached now take it (BlockCounts::seed()): the calls and
  // exceptions the image's frame information unwinds to.  Empty without
  // debug information.
  std::vector<BlockCounts::SeedFrame> stack_of(Board& board) const;

  // The functions at an address, the outermost first (the one the code
  // lies in, then those inlined into it), else the symbol that covers it;
  // empty when nothing does.
  std::vector<std::string> functions_at(uint32_t address) const;

 private:
  ElfImage elf_;
  DebugInfo dwarf_;
  bool has_dwarf_ = false;
};

}  // namespace sim
