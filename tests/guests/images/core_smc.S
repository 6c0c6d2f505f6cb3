@ Code in RAM that the core writes over with its own stores.
@
@ reset writes a routine into RAM ("movs r0, #1; bx lr"), calls it and
@ keeps what it returned at `first`; then a byte store changes the
@ routine's immediate to 2, it is called again and what it returned is kept
@ at `second`; the core stops at `done`.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global first, second
        .equ    routine,    0x20001000
        .equ    first,      0x20002000
        .equ    second,     0x20002004

        VECTORS reset

        .thumb_func
reset:  ldr     r4, =routine
        ldr     r1, =0x47702001         @ movs r0, #1; bx lr
        str     r1, [r4]
        dsb
        isb
        adds    r5, r4, #1              @ its Thumb address
        blx     r5
        ldr     r2, =first
        str     r0, [r2]
        movs    r1, #2                  @ movs r0, #2
        strb    r1, [r4]
        dsb
        isb
        blx     r5
        ldr     r2, =second
        str     r0, [r2]
        .global done
done:   b       done
        .ltorg
