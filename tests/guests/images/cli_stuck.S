@ Never faults, but ends in an exception handler's endless loop: the
@ supervisor call's handler (from the flash table, or from the RAM slot of
@ exception 11 that the reset code fills first) branches to itself.
        .syntax unified
        .thumb
        .section .vectors, "a"
        .word   0x20004000          @ initial stack pointer: top of RAM
        .word   reset + 1           @ reset entry, Thumb
        .rept   9                   @ NMI, HardFault, reserved 4 to 10
        .word   spin + 1
        .endr
        .word   spin + 1            @ SVCall (exception 11)
        .text
        .thumb_func
reset:  ldr     r0, =0x2000000C     @ RAM entries of exceptions 3 to 11
        ldr     r1, =0xE7FEE7FE     @ two "b ." instructions
        movs    r2, #9
fill:   str     r1, [r0]
        adds    r0, #4
        subs    r2, #1
        bne     fill
        svc     #0
        b       reset
        .thumb_func
spin:   b       spin
        .ltorg
