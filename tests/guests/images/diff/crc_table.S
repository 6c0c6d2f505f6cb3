@ CRC-32 a byte at a time from a 256-word table in RAM (made at start,
@ bit by bit): two loads in ten instructions, the second a word load with
@ a register offset (crc.h).
#include "crc.h"

        .macro  CRC_PASS
4:      ldrb    r3, [r0]
        eors    r3, r1
        uxtb    r3, r3
        lsls    r3, r3, #2
        ldr     r3, [r4, r3]
        lsrs    r1, r1, #8
        eors    r1, r3
        adds    r0, r0, #1
        cmp     r0, r5
        bne     4b
        .endm

        .text
        .thumb_func
        .global main
main:   FILL_BUFFER
        @ table[n] = CRC of the byte n alone, bit by bit
        ldr     r4, =POLY
        ldr     r5, =TABLE
        movs    r0, #0                          @ n
5:      mov     r1, r0
        movs    r2, #8
6:      movs    r3, #1
        ands    r3, r1
        rsbs    r3, r3, #0
        ands    r3, r4
        lsrs    r1, r1, #1
        eors    r1, r3
        subs    r2, r2, #1
        bne     6b
        lsls    r2, r0, #2
        str     r1, [r5, r2]
        adds    r0, r0, #1
        cmp     r0, #255
        bls     5b
        RUN_PASSES TABLE
        b       done
        .ltorg
        HOST_CLOCK
