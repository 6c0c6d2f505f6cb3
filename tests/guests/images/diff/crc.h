@ CRC-32 (the reflected polynomial 0xEDB88320, initial value and final
@ XOR all ones) of a 4 KB buffer, computed PASSES times over: the compute
@ load of the two CRC guests, which also serve the benchmarks.
@
@ The buffer at 0x20001000 holds bytes of the sequence
@ x(n+1) = 1664525 x(n) + 1013904223, x(0) = 1, byte = bits 31:24.  The
@ word at PARAM_PASSES (which reset leaves alone) says how many passes to
@ make: anything outside 1..1000000 means one.  The passes run from
@ `kernel_start` to `kernel_end`; on QEMU the guest asks the host's clock
@ (semihosting SYS_ELAPSED, nanoseconds) at both and records the
@ difference in slots 20 and 21 (low, high word).
@
@ Slots: 0 the CRC   1 the passes made   20, 21 QEMU only: host nanoseconds
@ The guest defines the macro CRC_PASS: one pass over the buffer, with
@ r0 = buffer, r5 = its end, r4 = the polynomial (or the table), leaving
@ the CRC in r1; r2, r3, r6 are its own.
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define BUFFER          0x20001000
#define BUFFER_SIZE     4096
#define TABLE           0x20002000              /* 256 words, for the table kernel */
#define PARAM_PASSES    0x20000300
#define POLY            0xEDB88320

@ The buffer's bytes (r0-r3).
        .macro  FILL_BUFFER
        ldr     r0, =BUFFER
        ldr     r1, =BUFFER_SIZE
        movs    r2, #1                          @ x
        ldr     r3, =1664525
1:      muls    r2, r3
        ldr     r7, =1013904223
        adds    r2, r2, r7
        lsrs    r7, r2, #24
        subs    r1, r1, #1
        strb    r7, [r0, r1]
        bne     1b
        .endm

@ The passes, between the two labels; r7 counts them.
        .macro  RUN_PASSES poly_or_table
        ldr     r7, =PARAM_PASSES
        ldr     r7, [r7]
        ldr     r0, =1000000
        subs    r6, r7, #1
        cmp     r6, r0
        blo     2f
        movs    r7, #1
2:      mov     r8, r7
        REC     1, r7
#ifdef QEMU
        bl      host_clock
        mov     r9, r0
        mov     r10, r1
#endif
        ldr     r4, =\poly_or_table
        .global kernel_start
kernel_start:
3:      ldr     r0, =BUFFER
        ldr     r5, =BUFFER + BUFFER_SIZE
        movs    r1, #0
        mvns    r1, r1
        CRC_PASS
        mvns    r1, r1
        mov     r7, r8
        subs    r7, r7, #1
        mov     r8, r7
        bne     3b
        .global kernel_end
kernel_end:
#ifdef QEMU
        mov     r11, r1
        bl      host_clock
        mov     r2, r9
        mov     r3, r10
        subs    r0, r0, r2
        sbcs    r1, r1, r3
        REC     20, r0
        REC     21, r1
        mov     r1, r11
#endif
        REC     0, r1
        .endm

#ifdef QEMU
@ The host's clock in nanoseconds: r0 low, r1 high (semihosting SYS_ELAPSED).
        .macro  HOST_CLOCK
        .thumb_func
host_clock:
        ldr     r1, =SEMI_BLOCK
        movs    r0, #0x30
        bkpt    0xAB
        ldr     r1, =SEMI_BLOCK
        ldr     r0, [r1]
        ldr     r1, [r1, #4]
        bx      lr
        .ltorg
        .endm
#else
        .macro  HOST_CLOCK
        .endm
#endif
