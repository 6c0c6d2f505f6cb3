/* A known call chain with debug information, for the reader of the image's
   DWARF (built with -g, unlike the assembler guests):

     reset -> outer -> middle -> inner -> leaf
                                   `-- deepest, inlined into inner, makes the call to leaf

   reset, in assembler, sets r4-r7 to 0x44444444 .. 0x77777777 before its
   call and says in its frame information that its return address is
   undefined: the chain's start.  middle keeps a frame pointer (r7) and a
   local array below its saved registers, so that its CFA is r7-based;
   inner and outer save LR on the stack; leaf is a leaf function, whose
   return address stays in LR.  Every function saves what it uses of r4-r7,
   so that the caller's values are recovered from the stack.  */

volatile unsigned sink;

__attribute__((noinline)) void leaf(unsigned v) { sink = v; }

static inline __attribute__((always_inline)) void deepest(unsigned v) {
  sink += v;
  leaf(v * 3);
}

__attribute__((noinline)) void inner(unsigned v) {
  deepest(v + 1);
  sink ^= v;
}

__attribute__((noinline, optimize("no-omit-frame-pointer"))) void middle(unsigned v) {
  volatile unsigned scratch[6];
  for (unsigned i = 0; i < 6; ++i) scratch[i] = v + i;
  inner(scratch[2]);
  sink += scratch[5];
}

__attribute__((noinline)) void outer(void) {
  middle(5);
  sink += 1;
}

__asm__(
    "        .section .vectors, \"a\"\n"
    "        .word   0x20004000\n"
    "        .word   reset + 1\n"
    "        .text\n"
    "        .global reset\n"
    "        .type   reset, %function\n"
    "        .thumb_func\n"
    "reset:\n"
    "        .cfi_startproc\n"
    "        .cfi_undefined lr\n"
    "        ldr     r4, =0x44444444\n"
    "        ldr     r5, =0x55555555\n"
    "        ldr     r6, =0x66666666\n"
    "        ldr     r7, =0x77777777\n"
    "        bl      outer\n"
    "        .global done\n"
    "done:   b       done\n"
    "        .ltorg\n"
    "        .cfi_endproc\n"
    "        .size   reset, . - reset\n");
