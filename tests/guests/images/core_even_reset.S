@ A reset vector with the Thumb bit clear: the core comes out of reset with
@ EPSR.T clear and its first instruction, at `entry`, takes a HardFault.
@ The HardFault enters through its veneer, which nothing has written yet.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .section .vectors, "a"
        .word   RAM_TOP
        .word   entry                           @ bit 0 clear
        .text
        .global entry
entry:  movs    r5, #1
        b       .
