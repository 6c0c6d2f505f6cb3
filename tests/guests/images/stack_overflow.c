/* A function that calls itself for ever, for the fault report of a stack
   overflow.  The stack is laid out as the firmware's: the exception
   veneers at the start of RAM, the stack right above them (VeneerEnd up to
   __initial_sp, 1 KB), so that the recursion runs down through the
   veneers and faults at its first store below RAM, where the HardFault
   entry cannot stack its frame either: a lock-up.  Built with -g: its
   frame information and lines are the report's.  */

volatile unsigned sink;

__attribute__((noinline)) unsigned recurse(unsigned depth) {
  volatile unsigned local[2];
  local[0] = depth;
  local[1] = sink;
  return recurse(depth + 1) + local[0] + local[1];
}

__attribute__((noinline)) void run(void) { sink = recurse(0); }

__asm__(
    "        .global VeneerEnd\n"
    "        .set    VeneerEnd, 0x200000C0\n"
    "        .global __initial_sp\n"
    "        .set    __initial_sp, 0x200004C0\n"
    "        .section .vectors, \"a\"\n"
    "        .word   __initial_sp\n"
    "        .word   reset + 1\n"
    "        .text\n"
    "        .global reset\n"
    "        .type   reset, %function\n"
    "        .thumb_func\n"
    "reset:\n"
    "        .cfi_startproc\n"
    "        .cfi_undefined lr\n"
    "        bl      run\n"
    "        .global done\n"
    "done:   b       done\n"
    "        .cfi_endproc\n"
    "        .size   reset, . - reset\n");
