@ An image whose start-up never runs: it has the symbols that --stats reads
@ the stack and the heap from, but spins at once, so RAM keeps its power-on
@ paint (0xA5) and _sbrk's break was never cleared.
        .syntax unified
        .thumb
        .global __initial_sp, VeneerEnd, _ZZ5_sbrkE4heap
        .equ    __initial_sp, 0x20000800
        .equ    VeneerEnd, 0x2000011C
        .equ    _ZZ5_sbrkE4heap, 0x20000900
        .section .vectors, "a"
        .word   __initial_sp        @ initial stack pointer
        .word   reset + 1           @ reset entry, Thumb
        .text
        .thumb_func
reset:  b       reset
