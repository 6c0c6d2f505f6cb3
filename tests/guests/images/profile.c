/* Functions of known cycle counts, for the profile of a run (built with
   debug information, so that the profile names them).  The bodies are
   assembler, so that their cycles follow from the core's timing table:

     reset    the SVCall veneer (2 + 2 + 2 + 2 + 2 + 2), bl middle (4),
              bl leaf (4): 20 cycles of its own
     middle   push (2), bl leaf (4), bl spin (4), svc (1), pop {pc} (5): 16
     leaf     movs (1), adds (1), bx lr (3): 5 a call
     spin     movs (1), then three passes of subs (1) and bne (3 taken
              twice, 1 the last time), bx lr (3): 14
     svc #0   the exception's entry and return (16 + 16), the veneer in
              RAM (ldr 2, mov pc 3), svc_handler's bx lr (3)

   reset then waits at `done`, a branch to itself.  middle says where it
   saved LR, so that a debugger's unwinding finds its caller.  (GCC writes Thumb-1 code
   in the divided syntax: each body says it is in the unified one.)  */

#define UNIFIED(body) ".syntax unified\n" body ".syntax divided\n"

__attribute__((naked, noinline)) void leaf(void) {
  __asm__ volatile(UNIFIED(
      "movs r0, #1\n"
      "adds r0, #2\n"
      "bx   lr\n"));
}

__attribute__((naked, noinline)) void spin(void) {
  __asm__ volatile(UNIFIED(
      "movs r1, #3\n"
      "1: subs r1, #1\n"
      "bne  1b\n"
      "bx   lr\n"));
}

__attribute__((naked, noinline)) void svc_handler(void) {
  __asm__ volatile("bx lr\n");
}

__attribute__((naked, noinline)) void middle(void) {
  __asm__ volatile(
      "push {lr}\n"
      ".cfi_def_cfa_offset 4\n"
      ".cfi_offset lr, -4\n"
      "bl   leaf\n"
      "bl   spin\n"
      "svc  #0\n"
      "pop  {pc}\n");
}

/* The SVCall veneer at 0x20000000 + 4 * 11, as the board's guests write
   it: "ldr r0, [pc, #k]; mov pc, r0" with the handler's address in the
   table word at 0x20000100 + 4 * 11. */
__asm__(
    "        .section .vectors, \"a\"\n"
    "        .word   0x20004000\n"
    "        .word   reset + 1\n"
    "        .text\n"
    "        .global reset\n"
    "        .type   reset, %function\n"
    "        .thumb_func\n"
    "reset:  ldr     r0, =0x2000002C\n"
    "        ldr     r1, =0x4687483F\n"
    "        str     r1, [r0]\n"
    "        ldr     r0, =0x2000012C\n"
    "        ldr     r1, =svc_handler\n"
    "        str     r1, [r0]\n"
    "        bl      middle\n"
    "        bl      leaf\n"
    "        .global done\n"
    "done:   b       done\n"
    "        .ltorg\n"
    "        .size   reset, . - reset\n");
