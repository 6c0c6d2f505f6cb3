@ Where SysTick is taken when it falls due inside a block.
@
@ reset installs the SysTick veneer and waits at `ready`; the test puts a
@ reload value in r4 and jumps to `plain` or `masked`.  Each writes LOAD r4
@ and VAL 0 and then CTRL 7, whose store (2 cycles) starts the count: the
@ first zero, which pends SysTick, comes r4 + 1 cycles after the store
@ began.
@   plain:  the store, `b run` (3 cycles), then `run`, one block of
@           1, 1, 1, 2 (LDR), 1, 1 and 3 (B) cycles: the zero falls r4 - 4
@           cycles into it;
@   inline: the store and four single-cycle instructions in one block, the
@           zero falling r4 - 1 cycles after the first of them;
@   masked: the store, `cpsid i` (1), then a block of six single-cycle
@           instructions and `cpsie i`, the zero inside it: taken at
@           `unmasked`, right after CPSIE.
@ Both end at `park`, an idle loop.  systick: records the return address
@ of its frame in `landed`, counts in `entries`, stops SysTick and clears
@ its pending bit (a reload as short as these falls due again meanwhile).
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global landed, entries
        .equ    landed,  0x20002000
        .equ    entries, 0x20002004

        VECTORS reset

        .thumb_func
reset:  VENEER  15, systick
        movs    r1, #0
        ldr     r0, =landed
        str     r1, [r0]
        ldr     r0, =entries
        str     r1, [r0]
        ldr     r2, =landed                     @ what run's LDR reads
        .global ready
ready:  b       ready

        .global plain
        .thumb_func
plain:  bl      setup
        str     r1, [r0]                        @ CTRL 7: counting from here
        b       run
        .global run, run1, run2, run3, run4, run5, run6
run:    adds    r3, r3, #1
run1:   adds    r3, r3, #1
run2:   adds    r3, r3, #1
run3:   ldr     r5, [r2]
run4:   adds    r3, r3, #1
run5:   adds    r3, r3, #1
run6:   b       park

        .global inline
        .thumb_func
inline: bl      setup
        str     r1, [r0]                        @ CTRL 7, in the block it starts
        .global inline1, inline2, inline3, inline4
inline1:
        adds    r3, r3, #1
inline2:
        adds    r3, r3, #1
inline3:
        adds    r3, r3, #1
inline4:
        adds    r3, r3, #1
        b       park

        .global masked
        .thumb_func
masked: bl      setup
        str     r1, [r0]
        cpsid   i
        adds    r3, r3, #1
        adds    r3, r3, #1
        adds    r3, r3, #1
        adds    r3, r3, #1
        adds    r3, r3, #1
        adds    r3, r3, #1
        cpsie   i
        .global unmasked
unmasked:
        adds    r3, r3, #1
        b       park

        .global park
park:   b       park

        @ LOAD r4, VAL 0; r0 and r1 left for the store of CTRL 7.
        .thumb_func
setup:  ldr     r0, =SYST_RVR
        str     r4, [r0]
        ldr     r0, =SYST_CVR
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7
        bx      lr
        .ltorg

        .global systick
        .thumb_func
systick:
        mrs     r0, msp
        ldr     r1, [r0, #24]
        ldr     r0, =landed
        str     r1, [r0]
        ldr     r0, =entries
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #4
        str     r1, [r0]
        ldr     r0, =SCB_ICSR                   @ a zero during the entry pended it again
        ldr     r1, =ICSR_PENDSTCLR
        str     r1, [r0]
        bx      lr
        .ltorg
