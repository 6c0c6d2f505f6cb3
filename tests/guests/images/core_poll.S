@ A thread polling SysTick's COUNTFLAG: the core spins on a peripheral
@ register that only an event (the counter reaching zero) changes.
@
@ reset: LOAD 7999 (1 ms at 8 MHz), VAL 0, CTRL 5 (enabled, no interrupt),
@        r4 = 0, then
@ poll:  ldr r1, [r0]  (r0 = CTRL; reading clears COUNTFLAG)
@        lsrs r1, #17  (COUNTFLAG, bit 16, into C)
@        bcc poll
@        adds r4, #1   (one more period seen)
@        b poll
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  ldr     r0, =SYST_RVR
        ldr     r1, =7999
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #5
        str     r1, [r0]
        movs    r4, #0
        .global poll
poll:   ldr     r1, [r0]
        lsrs    r1, r1, #17
        bcc     poll
        adds    r4, r4, #1
        b       poll
        .ltorg
