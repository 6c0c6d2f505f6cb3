/* A small program with debug information whose coverage is known, for the
   coverage of the board's runs: reset calls run(), which calls twice()
   four times in a loop and clamp() once with 12, which it passes through;
   never() is never called.

     run's loop            its condition true four times, false once
     clamp's condition     false: taken one way only
     never                 not one line run  */

volatile unsigned sink;

__attribute__((noinline)) unsigned twice(unsigned v) {
  return 2 * v;
}

__attribute__((noinline)) void never(void) {
  sink = 0xDEAD;
}

__attribute__((noinline)) unsigned clamp(unsigned v) {
  if (v > 1000)
    return 1000;
  return v;
}

__attribute__((noinline)) void run(void) {
  sink = 0; /* no start-up code clears RAM */
  for (unsigned i = 0; i < 4; ++i)
    sink += twice(i);
  sink = clamp(sink);
}

__asm__(
    "        .section .vectors, \"a\"\n"
    "        .word   0x20004000\n"
    "        .word   reset + 1\n"
    "        .text\n"
    "        .global reset\n"
    "        .type   reset, %function\n"
    "        .thumb_func\n"
    "reset:  bl      run\n"
    "        .global done\n"
    "done:   b       done\n"
    "        .size   reset, . - reset\n");
