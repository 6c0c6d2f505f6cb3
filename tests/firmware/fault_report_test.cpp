// Fault reports on small images: the cause at the faulting instruction by
// symbol, the instruction, the registers, the active exceptions, the
// stacked frame and the call chain (from the frame information of an image
// built with -g, else guessed from the stack), exact line by line; the
// report as a block of `fault` trace lines; the first and the latest fault
// kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fault_report.h"
#include "guest_image.h"

namespace {

using sim::Board;
using sim::StopReason;

using fwtest::guest_image;

std::string dump(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "\n" + l;
  return s;
}

class FaultReport : public ::testing::Test {
 protected:
  void load(const char* name) {
    board_ = std::make_unique<Board>();
    std::string error;
    ASSERT_TRUE(board_->load_elf(guest_image(name), &error)) << error;
    board_->context().trace.set_sink([this](sim::TraceCat c, sim::Time, const std::string& line) {
      if (c == sim::TraceCat::Fault) traced_.push_back(line);
    });
    if (board_->symbol("ready")) {
      ASSERT_EQ(board_->run_to("ready", sim::millis(1)), StopReason::Breakpoint);
    }
  }
  // Runs from `label` until the core stops in the fault.
  void run_from(const char* label) {
    board_->set_reg(15, *board_->symbol(label));
    ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  }
  // "{name}" and "{name+N}" become the symbol's address in hex.
  std::vector<std::string> expand(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    const std::regex ref(R"(\{([A-Za-z_0-9]+)(\+([0-9]+))?\})");
    for (const std::string& l : lines) {
      std::string s;
      auto begin = l.cbegin();
      for (std::sregex_iterator it(l.begin(), l.end(), ref), end; it != end; ++it) {
        const auto& m = *it;
        s.append(begin, m[0].first);
        const auto a = board_->symbol(m[1].str());
        EXPECT_TRUE(a) << "no symbol " << m[1];
        char hex[16];
        const uint32_t offset = m[3].matched ? static_cast<uint32_t>(std::stoul(m[3])) : 0;
        std::snprintf(hex, sizeof hex, "0x%08X", a.value_or(0) + offset);
        s += hex;
        begin = m[0].second;
      }
      s.append(begin, l.cend());
      out.push_back(s);
    }
    return out;
  }
  std::unique_ptr<Board> board_;
  std::vector<std::string> traced_;
};

// A HardFault in thread mode: the frame is the registers as they were, and
// nothing on the stack above.  The block is traced as it happens, and
// fault_report_lines() gives the same lines.
TEST_F(FaultReport, UnalignedLoadInThreadMode) {
  load("cli_fault");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  ASSERT_EQ(board_->fault_reports().size(), 1u);
  const auto& lines = board_->fault_reports()[0].lines;
  const std::vector<std::string> expected = expand({
      "HardFault at {bad_load} <bad_load> (unaligned access at 0x20000001)",
      "  instruction: ldr r1, [r0, #0] (a 4-byte load)",
      "  active exception: none (thread mode)",
      "  r0  0x20000001  r1  0xE7FEE7FE  r2  0x00000000  r3  0x00000000",
      "  r4  0x00000000  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x00000000  r9  0x00000000  r10 0x00000000  r11 0x00000000",
      "  r12 0x00000000  sp  0x20004000  lr  0xFFFFFFFF  pc  {bad_load}",
      "  xpsr 0x01000000  primask 0",
      "  frame stacked by the HardFault entry at 0x20003FE0:",  // 32 bytes below SP
      "    r0  0x20000001  r1  0xE7FEE7FE  r2  0x00000000  r3  0x00000000",
      "    r12 0x00000000  lr  0xFFFFFFFF  pc  {bad_load}  xpsr 0x01000000",
      "  call chain (no debug information: return addresses found on the stack, stale ones too):",
      "    #0 {bad_load} <bad_load>",
  });
  EXPECT_EQ(lines, expected) << dump(lines);

  const auto formatted = sim::fault_report_lines(board_->fault_reports());
  EXPECT_EQ(formatted, traced_);
  ASSERT_EQ(formatted.size(), expected.size());
  for (size_t i = 0; i < formatted.size(); ++i) EXPECT_EQ(formatted[i], "[    0.000001] fault: " + expected[i]);
}

// A leaf function's unaligned store three calls deep: LR names the caller,
// the stack the callers' callers.  The store left SP 4 below an 8-byte
// boundary: the entry skipped a word (xPSR bit 9 in the frame).
TEST_F(FaultReport, CallChainOfNestedCalls) {
  load("fault_chain");
  run_from("nested");
  const auto& lines = board_->fault_reports().at(0).lines;
  const std::vector<std::string> expected = expand({
      "HardFault at {insn_store} <insn_store> (unaligned access at 0x20001001)",
      "  instruction: str r0, [r1, #0] (a 4-byte store)",
      "  active exception: none (thread mode)",
      "  r0  0x0000005A  r1  0x20001001  r2  0x00000000  r3  0x00000000",
      "  r4  0x0000002C  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x08080808  r9  0x09090909  r10 0x0A0A0A0A  r11 0x0B0B0B0B",
      "  r12 0x00000000  sp  0x20003FF4  lr  {middle+7}  pc  {insn_store}",
      "  xpsr 0x01000000  primask 0",
      "  frame stacked by the HardFault entry at 0x20003FD0:",
      "    r0  0x0000005A  r1  0x20001001  r2  0x00000000  r3  0x00000000",
      "    r12 0x00000000  lr  {middle+7}  pc  {insn_store}  xpsr 0x01000200",
      "  call chain (no debug information: return addresses found on the stack, stale ones too):",
      "    #0 {insn_store} <insn_store>",
      "    #1 {middle+6} <middle+6>",
      "    #2 {outer+8} <outer+8>",
      "    #3 {nested+6} <nested+6>",
  });
  EXPECT_EQ(lines, expected) << dump(lines);
}

// A fault in a function the PendSV handler called: the chain goes through
// the handler, the exception frame above its saved EXC_RETURN (the
// instruction it interrupted) and on into the thread's caller.
TEST_F(FaultReport, CallChainThroughAnExceptionFrame) {
  load("fault_chain");
  run_from("in_irq");
  const auto& lines = board_->fault_reports().at(0).lines;
  const std::vector<std::string> expected = expand({
      "HardFault at {broken} <broken> (undefined instruction)",
      "  instruction: udf #5",
      "  active exception: PendSV (14)",
      "  r0  {pendsv+1}  r1  0xE000ED04  r2  0x00000000  r3  0x00000000",  // r0: the veneer's jump
      "  r4  0x00000000  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x08080808  r9  0x09090909  r10 0x0A0A0A0A  r11 0x0B0B0B0B",
      "  r12 0x00000000  sp  0x20003FD8  lr  {pendsv+7}  pc  {broken}",
      "  xpsr 0x0100000E  primask 0",
      "  frame stacked by the HardFault entry at 0x20003FB8:",
      "    r0  {pendsv+1}  r1  0xE000ED04  r2  0x00000000  r3  0x00000000",
      "    r12 0x00000000  lr  {pendsv+7}  pc  {broken}  xpsr 0x0100000E",
      "  call chain (no debug information: return addresses found on the stack, stale ones too):",
      "    #0 {broken} <broken>",
      "    #1 {pendsv+6} <pendsv+6>",
      "    #2 {pended} <pended> (exception taken)",
      "    #3 {in_irq+4} <in_irq+4>",
  });
  EXPECT_EQ(lines, expected) << dump(lines);
}

// A fault in the HardFault handler locks the core up: the first report is
// the HardFault's, the latest the lock-up's, whose frame is still the one
// the HardFault entry stacked.
TEST_F(FaultReport, LockUpKeepsTheFirstFaultAndReportsTheHandler) {
  load("core_faults");
  run_from("f_lockup");
  const auto& reports = board_->fault_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].lines.at(0), expand({"HardFault at {insn_lockup} <insn_lockup> (undefined instruction)"})[0]);
  const std::vector<std::string> expected = expand({
      "lock-up at {insn_in_handler} <insn_in_handler> (undefined instruction in the HardFault handler)",
      "  instruction: udf #3",
      "  active exception: HardFault (3)",
      "  r0  0x00000001  r1  0x00000001  r2  0x00000000  r3  0x00000000",  // r0: hf_mode, read by the handler
      "  r4  0x00000000  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x00000000  r9  0x00000000  r10 0x00000000  r11 0x00000000",
      "  r12 0x00000000  sp  0x20003FE0  lr  0xFFFFFFF9  pc  {insn_in_handler}",
      "  xpsr 0x61000003  primask 0",
      "  frame stacked by the HardFault entry at 0x20003FE0:",
      "    r0  {hf_mode}  r1  0x00000001  r2  0x00000000  r3  0x00000000",
      "    r12 0x00000000  lr  0xFFFFFFFF  pc  {insn_lockup}  xpsr 0x01000000",
      "  call chain (no debug information: return addresses found on the stack, stale ones too):",
      "    #0 {insn_in_handler} <insn_in_handler>",
      "    #1 {insn_lockup} <insn_lockup> (exception taken)",
  });
  EXPECT_EQ(reports[1].lines, expected) << dump(reports[1].lines);
  EXPECT_EQ(traced_.size(), reports[0].lines.size() + reports[1].lines.size());
}

// A handler that never returns, before any fault: the frame its entry left
// at SP (LR still EXC_RETURN) shows where the exception came.  The code at
// the veneer slot in RAM has no symbol.
TEST_F(FaultReport, StuckHandlerShowsWhereItsExceptionCame) {
  load("cli_stuck");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const auto& lines = board_->fault_reports().at(0).lines;
  const std::vector<std::string> expected = expand({
      "stuck in the SVCall handler's endless loop at 0x2000002C",  // 0x20000000 + 4 x 11
      "  instruction: b.n 0x2000002c", "  active exception: SVCall (11)",
      "  r0  0x20000030  r1  0xE7FEE7FE  r2  0x00000000  r3  0x00000000",
      "  r4  0x00000000  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x00000000  r9  0x00000000  r10 0x00000000  r11 0x00000000",
      "  r12 0x00000000  sp  0x20003FE0  lr  0xFFFFFFF9  pc  0x2000002C", "  xpsr 0x6100000B  primask 0",
      "  frame stacked by the SVCall entry at 0x20003FE0:",
      "    r0  0x20000030  r1  0xE7FEE7FE  r2  0x00000000  r3  0x00000000",
      "    r12 0x00000000  lr  0xFFFFFFFF  pc  {fill+10}  xpsr 0x61000000",
      "  call chain (no debug information: return addresses found on the stack, stale ones too):", "    #0 0x2000002C",
      "    #1 {fill+10} <fill+10> (exception taken)",  // after the svc
  });
  EXPECT_EQ(lines, expected) << dump(lines);
}

// Of many faults the first and the latest are kept; a reset forgets them.
TEST_F(FaultReport, KeepsTheFirstAndTheLatest) {
  load("core_call");
  for (int i = 0; i < 3; ++i) {
    board_->run_for(sim::micros(10));
    EXPECT_FALSE(board_->call("crash").has_value());
  }
  const auto& reports = board_->fault_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_LT(reports[0].at, reports[1].at);
  EXPECT_EQ(reports[1].at, board_->fault().at);
  EXPECT_EQ(reports[1].lines[0], expand({"HardFault at {crash} <crash> (undefined instruction)"})[0]);
  EXPECT_EQ(traced_.size(), 3 * reports[0].lines.size());
  board_->reset();
  EXPECT_TRUE(board_->fault_reports().empty());
  EXPECT_TRUE(sim::fault_report_lines(board_->fault_reports()).empty());
}

// A jump to where no memory or peripheral answers: the fetch is named so,
// and there is no instruction to show.
TEST_F(FaultReport, InstructionFetchFromUnmappedMemory) {
  load("core_call");
  board_->set_reg(15, 0x00500000);
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const auto& lines = board_->fault_reports().at(0).lines;
  EXPECT_EQ(lines.at(0), "HardFault at 0x00500000 (instruction fetch from unmapped memory at 0x00500000)");
  EXPECT_EQ(lines.at(1), "  active exception: none (thread mode)") << dump(lines);
}

// A recursion runs the stack down through the veneers below it until a
// store leaves RAM, where the HardFault entry cannot stack either.  SP is
// named below the stack; the chain, from the frame information, goes back
// through every call to the start, the recursion's like frames as one line.
// Without debug information the same stop shows only the innermost frame,
// under a heading that says the chain was guessed.
TEST_F(FaultReport, StackOverflowFromTheFrameInformation) {
  load("stack_overflow");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const auto& lines = board_->fault_reports().at(0).lines;
  const std::string src = std::string(BRIDGETERM_SOURCE_DIR) + "/tests/guests/images/stack_overflow.c";
  const std::vector<std::string> expected = expand({
      "lock-up at {recurse+4} <recurse+4> (cannot stack the HardFault frame: SP 0x1FFFFFF8)",
      "  instruction: str r0, [sp, #0]",
      "  stack overflow: sp 0x1FFFFFF8 is below the stack (0x200000C0 to 0x200004C0)",
      "  active exception: none (thread mode)",
      "  r0  0x0000004B  r1  0x00000000  r2  0x00000000  r3  0xA5A5A5A5",  // depth 75: 16 bytes a call
      "  r4  0x00000000  r5  0x00000000  r6  0x00000000  r7  0x00000000",
      "  r8  0x00000000  r9  0x00000000  r10 0x00000000  r11 0x00000000",
      "  r12 0x00000000  sp  0x1FFFFFF8  lr  {recurse+19}  pc  {recurse+4}",
      "  xpsr 0x01000000  primask 0",
      "  call chain (unwound with the image's debug information):",
      "    #0 {recurse+4} <recurse+4> at " + src + ":13",
      "    #1 {recurse+18} <recurse+18> at " + src + ":15",
      "    #2 to #75: the same as #1 (74 frames)",
      "    #76 {run+8} <run+8> at " + src + ":18",
      "    #77 {done} <reset+4>",
  });
  EXPECT_EQ(lines, expected) << dump(lines);

  load("stack_overflow-stripped");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const auto& guessed = board_->fault_reports().at(0).lines;
  const std::vector<std::string> tail(guessed.end() - 2, guessed.end());
  EXPECT_EQ(tail, expand({"  call chain (no debug information: return addresses found on the stack, stale ones too):",
                          "    #0 {recurse+4} <recurse+4>"}))
      << dump(guessed);
}

// The firmware itself, with an undefined instruction put into a command:
// the chain from the frame information goes from the command through the
// shell into the tick's handler, its exception frame and main's idle loop,
// each at its line.  uart_print, which "rev" called before it reached the
// instruction, left its return address on the stack: that stale address
// is not in the chain.  (tests/e2e/fault_report_gdb_test.cpp holds the
// same chain against gdb's.)
TEST(FaultReportFirmware, ChainFromACommandIntoMain) {
  Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  b.run_for(sim::millis(200));  // the banner is out
  ASSERT_FALSE(b.fault().faulted);
  const uint32_t at = *b.symbol("show_revision") + 6;
  ASSERT_TRUE(b.debug_write(at, std::vector<uint8_t>{0x05, 0xDE}));  // udf #5
  b.console_send("rev\r");
  ASSERT_EQ(b.run_for(sim::millis(200)), StopReason::Fault);
  const auto& lines = b.fault_reports().at(0).lines;
  char headline[96];
  std::snprintf(headline, sizeof headline, "HardFault at 0x%08X <show_revision+6> (undefined instruction)", at);
  EXPECT_EQ(lines.at(0), headline);
  EXPECT_EQ(lines.at(1), "  instruction: udf #5");
  EXPECT_EQ(lines.at(2), "  active exception: SysTick (15)");
  const auto chain =
      std::find(lines.begin(), lines.end(), "  call chain (unwound with the image's debug information):");
  ASSERT_NE(chain, lines.end()) << dump(lines);
  const std::vector<std::string> frames(chain + 1, lines.end());
  const char* const kExpected[] = {
      R"(    #0 0x[0-9A-F]{8} <show_revision\+6> at /.*/firmware/shell\.cpp:[0-9]+)",
      R"(    #1 0x[0-9A-F]{8} <.*_FUN\+[0-9]+> in .*operator\(\) \(inlined\) at /.*/firmware/shell\.cpp:[0-9]+)",
      R"(    #2 0x[0-9A-F]{8} <.*_FUN\+[0-9]+> at /.*/firmware/shell\.cpp:[0-9]+)",
      R"(    #3 0x[0-9A-F]{8} <execute_command\+[0-9]+> at /.*/firmware/shell\.cpp:[0-9]+)",
      R"(    #4 0x[0-9A-F]{8} <SysTick_Handler\+[0-9]+> at /.*/firmware/shell\.cpp:[0-9]+)",
      R"(    #5 0x[0-9A-F]{8} <main\+[0-9]+> at /.*/firmware/main\.cpp:[0-9]+ \(exception taken\))",
      R"(    #6 0x[0-9A-F]{8} <Reset_Handler\+[0-9]+> at /.*/startup_VEK1302\.cpp:[0-9]+)",
  };
  ASSERT_EQ(frames.size(), std::size(kExpected)) << dump(lines);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(std::regex_match(frames[i], std::regex(kExpected[i]))) << frames[i];
  for (const std::string& f : frames) EXPECT_EQ(f.find("uart_print"), std::string::npos) << "stale: " << f;
}

// The block goes out where the fault happens in the trace: it follows the
// HardFault's entry line at once, each line at the fault's time, and what
// the handler does next (its read of ICSR) comes after it.
TEST_F(FaultReport, BlockGoesOutWhereTheFaultHappens) {
  load("fault_handler_reads");
  struct Line {
    sim::TraceCat cat;
    sim::Time at;
    std::string text;
  };
  std::vector<Line> lines;
  std::vector<std::string> texts;
  board_->context().trace.enable(sim::TraceCat::Exc);
  board_->context().trace.enable(sim::TraceCat::Mmio);
  board_->context().trace.set_sink([&](sim::TraceCat c, sim::Time at, const std::string& l) {
    lines.push_back({c, at, l});
    texts.push_back(l);
  });
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const std::vector<std::string>& report = board_->fault_reports().at(0).lines;
  ASSERT_EQ(lines.size(), report.size() + 2) << dump(texts);
  EXPECT_EQ(lines.front().cat, sim::TraceCat::Exc);
  EXPECT_NE(lines.front().text.find(expand({"exc: enter HardFault (3), return to {insn_undef}"})[0]),
            std::string::npos);
  for (size_t i = 0; i < report.size(); ++i) {
    const Line& l = lines[i + 1];
    EXPECT_EQ(l.cat, sim::TraceCat::Fault) << l.text;
    EXPECT_EQ(l.at, board_->fault().at) << l.text;  // the fault's time, before the entry's
    EXPECT_EQ(l.text.substr(l.text.find("fault: ") + 7), report[i]);
  }
  EXPECT_EQ(lines.back().cat, sim::TraceCat::Mmio);
  EXPECT_NE(lines.back().text.find("rd4 SCB.ICSR"), std::string::npos) << lines.back().text;
}

}  // namespace
