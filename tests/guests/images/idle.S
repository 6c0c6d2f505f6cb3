@ Smallest image: reset into an endless branch to itself.
        .syntax unified
        .thumb
        .section .vectors, "a"
        .word   0x20004000          @ initial stack pointer: top of RAM
        .word   reset + 1           @ reset entry, Thumb
        .text
        .thumb_func
reset:  b       reset
