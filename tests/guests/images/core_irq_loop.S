@ A counting loop that SysTick interrupts every 97 cycles, so that the
@ interrupts come after every kind of block, the loop's conditional branch
@ among them.
@
@ reset installs the SysTick veneer (15), starts SysTick with its interrupt
@ (LOAD 96, VAL 0, CTRL 7) and waits at `ready`; the test jumps to `count`:
@ "ldr r0, =1000", then 1000 times "subs r0, #1" and "bne", the branch
@ taken 999 times, then `done`, a branch to itself.
@ systick: ticks += 1.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global ticks
        .equ    ticks, 0x20002000

        VECTORS reset

        .thumb_func
reset:  VENEER  15, systick
        ldr     r0, =ticks
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_RVR
        movs    r1, #96
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7
        str     r1, [r0]
        .global ready
ready:  b       ready

        .global count
        .thumb_func
count:  ldr     r0, =1000
1:      subs    r0, r0, #1
        bne     1b
        .global done
done:   b       done

        .global systick
        .thumb_func
systick:
        ldr     r0, =ticks
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        bx      lr
        .ltorg
