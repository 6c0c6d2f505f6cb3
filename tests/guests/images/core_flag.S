@ A thread waiting for a word in RAM that only the outside (a debugger, the
@ host) sets: nothing on the board has an event scheduled meanwhile.
@
@ reset: r4 = 0, then
@ wait:  ldr r1, [flag]; cmp r1, #0; beq wait
@        adds r4, #1 (the word was seen), then branches to itself.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .equ    FLAG, RAM_BASE + 0x1000

        VECTORS reset

        .thumb_func
reset:  ldr     r0, =FLAG
        movs    r4, #0
        .global wait
wait:   ldr     r1, [r0]
        cmp     r1, #0
        beq     wait
        adds    r4, r4, #1
done:   b       done
        .ltorg
