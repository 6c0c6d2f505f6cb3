@ Functions for calls from the board, and counted cycles.
@
@ reset installs a HardFault handler that branches to itself, sets r4 and
@ waits at `ready`.
@ mix4(a, b, c, d) = 1000 a + 100 b + 10 c + d (shows the argument order).
@ spin: never returns.  crash: an undefined instruction.
@ count: "ldr r0, =1000" (2 cycles), then 1000 times "subs r0, #1" (1) and
@ "bne" (3 taken, 1 the last time): 4000 cycles up to `after`; then a
@ straight run of NOPs through `mid` to a branch to itself.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        ldr     r4, =0x44444444
        .global ready
ready:  b       ready

        .global mix4
        .thumb_func
mix4:   push    {r4, lr}
        ldr     r4, =1000
        muls    r0, r4
        movs    r4, #100
        muls    r1, r4
        movs    r4, #10
        muls    r2, r4
        adds    r0, r0, r1
        adds    r0, r0, r2
        adds    r0, r0, r3
        pop     {r4, pc}
        .ltorg

        .global hardfault
        .thumb_func
hardfault:
        b       hardfault

        .global spin
        .thumb_func
spin:   b       spin

        .global crash
        .thumb_func
crash:  .short  0xDE04
        bx      lr

        .global count
        .thumb_func
count:  ldr     r0, =1000
1:      subs    r0, r0, #1
        bne     1b
        .global after
after:  nop
        nop
        .global mid
mid:    nop
        nop
        .global done
done:   b       done
        .ltorg
