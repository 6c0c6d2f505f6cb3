@ Stopping and restarting the core between the blocks of a loop.
@
@ reset starts SysTick without its interrupt: LOAD 96, VAL 0, CTRL 5, so
@ that the count reaches zero (an event of the board's queue) every 97
@ cycles, and waits at `ready`.
@ The round: three blocks of 5 cycles (adds 1, nop 1, b 3), each counting
@ in its own register, so that the registers tell how often each block ran
@ and the order they ran in.  `mid` lies inside the second block.  The test
@ clears r4-r6 and jumps to block_a.
@ count3(n): n rounds of three blocks counting in r1, r2, r3; returns
@ r1 + (r2 << 10) + (r3 << 20).
@ `nowhere` is never executed.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  ldr     r0, =SYST_RVR
        movs    r1, #96
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #5
        str     r1, [r0]
        .global ready
ready:  b       ready

        .global block_a, block_b, block_c, mid
block_a:
        adds    r4, r4, #1
        nop
        b       block_b
block_b:
        adds    r5, r5, #1
mid:    nop
        b       block_c
block_c:
        adds    r6, r6, #1
        nop
        b       block_a

        .global count3
        .thumb_func
count3: movs    r1, #0
        movs    r2, #0
        movs    r3, #0
1:      adds    r1, r1, #1
        b       2f
2:      adds    r2, r2, #1
        b       3f
3:      adds    r3, r3, #1
        subs    r0, r0, #1
        bne     1b
        lsls    r2, r2, #10
        lsls    r3, r3, #20
        adds    r0, r1, r2
        adds    r0, r0, r3
        bx      lr

        .global nowhere
        .thumb_func
nowhere:
        b       nowhere
        .ltorg
