@ Faults at once: a word load from an odd RAM address.  The core takes the
@ HardFault, whose handler (from the flash table, or from the RAM slot of
@ exception 3 that the reset code fills first) branches to itself.
        .syntax unified
        .thumb
        .section .vectors, "a"
        .word   0x20004000          @ initial stack pointer: top of RAM
        .word   reset + 1           @ reset entry, Thumb
        .word   spin + 1            @ NMI
        .word   spin + 1            @ HardFault
        .text
        .thumb_func
reset:  ldr     r0, =0x2000000C     @ RAM entry of exception 3
        ldr     r1, =0xE7FEE7FE     @ two "b ." instructions
        str     r1, [r0]
        ldr     r0, =0x20000001
        .global bad_load
bad_load:
        ldr     r1, [r0]            @ unaligned word load: HardFault
        b       reset
        .thumb_func
spin:   b       spin
        .ltorg
