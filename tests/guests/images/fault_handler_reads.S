@ A HardFault whose handler goes on to do something the trace shows: it
@ reads ICSR (an `mmio` line) and only then branches to itself.
@ reset installs the HardFault veneer and executes an undefined
@ instruction at `insn_undef`.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        .global insn_undef
insn_undef:
        .short  0xDE02                  @ udf #2
        b       .
        .ltorg

        .thumb_func
hardfault:
        ldr     r1, =SCB_ICSR
        ldr     r0, [r1]
        b       .
        .ltorg
