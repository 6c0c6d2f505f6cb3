@ SysTick: a 1 ms period (8000 cycles at the 8 MHz reset clock) counted in
@ the handler, the thread asleep in WFI between ticks.
@
@ reset installs the SysTick veneer (15), clears the counters and waits at
@ `ready`; the test jumps to one of:
@   periodic: LOAD 7999, VAL 0, CTRL 7 (enable, interrupt, core clock), then
@             wfi in a loop;
@   overdue:  the same with `slow` set: the first handler run busy-waits
@             7000 x 4 cycles = 3.5 ms, three and a half periods.
@ systick:   ticks += 1; if slow: slow = 0 and the long wait; bx lr.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global ticks, slow
        .equ    ticks, 0x20002000
        .equ    slow,  0x20002004

        VECTORS reset

        .thumb_func
reset:  VENEER  15, systick
        movs    r1, #0
        ldr     r0, =ticks
        str     r1, [r0]
        ldr     r0, =slow
        str     r1, [r0]
        .global ready
ready:  b       ready

        .global overdue
        .thumb_func
overdue:
        ldr     r0, =slow
        movs    r1, #1
        str     r1, [r0]
        .global periodic
        .thumb_func
periodic:
        ldr     r0, =SYST_RVR
        ldr     r1, =7999
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        movs    r1, #0
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7
        str     r1, [r0]
        .global sleep
sleep:  wfi
        b       sleep
        .ltorg

        .global systick
        .thumb_func
systick:
        ldr     r0, =ticks
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, =slow
        ldr     r1, [r0]
        cmp     r1, #0
        beq     1f
        movs    r1, #0
        str     r1, [r0]
        ldr     r2, =7000
2:      subs    r2, r2, #1
        bne     2b
1:      bx      lr
        .ltorg
