@ The core under a debugger: breakpoints, watchpoints, steps, halts.
@
@ reset installs the HardFault (3) and PendSV (14) veneers, clears the
@ variables and waits at `ready`; the test jumps to a routine.
@   count:    r4 counts rounds; each round stores r4 into `counter`, loads
@             it back into r5, stores its low byte into byte 2 of `flag`
@             and reads the port 0 output latch into r6.
@   straight: instructions of known cost, one after the other, for steps.
@   pend:     pends PendSV by a store to ICSR; the handler counts itself.
@   stack:    pushes r4-r7 (r4-r7 = 4..7) with SP at `stack_top`.
@   f_*:      an instruction that faults (or BKPT) at its insn_ label,
@             r5 cleared before; "movs r5, #1" after it must not run first.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global counter, flag, pendsv_count, stack_top
        .equ    counter,      0x20002000
        .equ    flag,         0x20002004
        .equ    pendsv_count, 0x20002008
        .equ    stack_top,    0x20002100
        .equ    PORT0_OUT,    0x40040000

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        VENEER  14, pendsv
        movs    r4, #0
        ldr     r0, =counter
        str     r4, [r0]
        str     r4, [r0, #4]
        str     r4, [r0, #8]
        .global ready
ready:  b       ready
        .ltorg

        .global count, round, store_counter, load_counter, store_flag, read_port
        .thumb_func
count:  movs    r4, #0
        ldr     r0, =counter
        ldr     r1, =flag
        ldr     r2, =PORT0_OUT
round:  adds    r4, r4, #1
store_counter:
        str     r4, [r0]
load_counter:
        ldr     r5, [r0]
store_flag:
        strb    r4, [r1, #2]
read_port:
        ldr     r6, [r2]
        b       round
        .ltorg

        .global straight, s_movs, s_ldr, s_str, s_cmp, s_bne, s_beq, s_nop, taken, s_bl, leaf, s_back
        .thumb_func
straight:
s_movs: movs    r0, #1                  @ 1 cycle
s_ldr:  ldr     r1, =counter            @ 2
s_str:  str     r0, [r1]                @ 2
s_cmp:  cmp     r0, #1                  @ 1
s_bne:  bne     s_nop                   @ 1, not taken
s_beq:  beq     taken                   @ 3, taken
s_nop:  nop
taken:  bl      leaf                    @ 4
s_back: b       ready                   @ 3
        .thumb_func
leaf:   bx      lr                      @ 3
        .ltorg

        .global pend, pend_store, after_pend, pendsv
        .thumb_func
pend:   ldr     r0, =ICSR_PENDSVSET
        ldr     r1, =SCB_ICSR
pend_store:
        str     r0, [r1]
after_pend:
        b       ready
        .thumb_func
pendsv: ldr     r0, =pendsv_count
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        bx      lr
        .ltorg

        .global stack, stack_push
        .thumb_func
stack:  ldr     r0, =stack_top
        mov     sp, r0
        movs    r4, #4
        movs    r5, #5
        movs    r6, #6
        movs    r7, #7
stack_push:
        push    {r4-r7}
        b       ready
        .ltorg

        CASE    f_undef
        INSN    insn_undef
        .short  0xDE01                  @ udf #1
        movs    r5, #1
        b       ready

        CASE    f_unaligned
        ldr     r1, =counter + 1
        INSN    insn_unaligned
        ldr     r0, [r1]
        movs    r5, #1
        b       ready

        CASE    f_unmapped
        ldr     r1, =0x30000000
        INSN    insn_unmapped
        str     r0, [r1]
        movs    r5, #1
        b       ready

        CASE    f_bkpt
        INSN    insn_bkpt
        bkpt    #1
        movs    r5, #1
        b       ready
        .ltorg

        .global hardfault
        .thumb_func
hardfault:
        b       hardfault
