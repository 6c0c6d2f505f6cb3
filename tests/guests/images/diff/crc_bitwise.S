@ CRC-32 bit by bit without branches: per bit, the polynomial masked by
@ the low bit.  ALU work, one byte load per 50 instructions (crc.h).
#include "crc.h"

        .macro  CRC_BIT
        movs    r3, #1
        ands    r3, r1
        rsbs    r3, r3, #0                      @ all ones when the low bit is set
        ands    r3, r4
        lsrs    r1, r1, #1
        eors    r1, r3
        .endm

        .macro  CRC_PASS
4:      ldrb    r3, [r0]
        eors    r1, r3
        CRC_BIT
        CRC_BIT
        CRC_BIT
        CRC_BIT
        CRC_BIT
        CRC_BIT
        CRC_BIT
        CRC_BIT
        adds    r0, r0, #1
        cmp     r0, r5
        bne     4b
        .endm

        .text
        .thumb_func
        .global main
main:   FILL_BUFFER
        RUN_PASSES POLY
        b       done
        .ltorg
        HOST_CLOCK
