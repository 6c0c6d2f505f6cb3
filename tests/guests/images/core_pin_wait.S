@ A thread waiting for pin P1.5 to go low, reading P1 IN in a loop: the
@ level comes from whatever the net carries, with no event of its own when
@ that is a waveform described whole (a frame on the line).
@
@ reset: r4 = 0, then
@ wait:  ldr r1, [P1 IN]; lsrs r1, #6 (bit 5 into carry); bcs wait
@        adds r4, #1 (the pin was seen low), then branches to itself.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .equ    P1_IN, 0x40040124

        VECTORS reset

        .thumb_func
reset:  ldr     r0, =P1_IN
        movs    r4, #0
        .global wait
wait:   ldr     r1, [r0]
        lsrs    r1, r1, #6
        bcs     wait
        adds    r4, r4, #1
done:   b       done
        .ltorg
