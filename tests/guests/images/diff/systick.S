@ SysTick: CALIB, CLKSOURCE, COUNTFLAG, reload, the count frozen and
@ cleared, a LOAD of 0, the interrupt and its pending bits in ICSR.  No
@ slot holds a count of time (the two machines run at different clocks).
@
@ Slots:
@   0 CTRL at reset   1 CALIB   2 CTRL after writing 1 (CLKSOURCE 0)
@   3 LOAD after writing all ones    4 VAL after a write while stopped
@   5 CTRL when COUNTFLAG was first seen (LOAD 200, counting from 0)
@   6 CTRL read right after it (the read cleared the flag)
@   7 every one of 64 VAL reads at most LOAD (1)   8 VAL changed (1)
@   9 VAL the same twice after stopping (1)
@  10 COUNTFLAG after a VAL write while counting (0)  11 VAL then <= LOAD (1)
@  12 CTRL after a while with LOAD 0 (no COUNTFLAG)   13 VAL then (0)
@  14 SysTick handler runs reached 3 (1)   15 IPSR in the handler
@  16 ICSR.PENDSTSET after setting it under PRIMASK
@  17 ICSR.PENDSTSET after PENDSTCLR     18 handler runs when unmasked (+0)
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define VAR_TICKS       (VARS + 0x10)

        .macro  WAIT n                          @ a delay loop (r2)
        ldr     r2, =\n
1:      subs    r2, r2, #1
        bne     1b
        .endm

        .text
        .thumb_func
        .global main
main:   ldr     r4, =SYST_CSR
        ldr     r5, =SYST_RVR
        ldr     r6, =SYST_CVR
        ldr     r0, [r4]
        REC     0, r0
        ldr     r0, =SYST_CALIB
        ldr     r0, [r0]
        REC     1, r0
        movs    r0, #1
        str     r0, [r4]
        ldr     r0, [r4]
        REC     2, r0
        movs    r0, #0
        str     r0, [r4]
        ldr     r0, =0xFFFFFFFF
        str     r0, [r5]
        ldr     r0, [r5]
        REC     3, r0
        ldr     r0, =0x1234
        str     r0, [r6]
        ldr     r0, [r6]
        REC     4, r0

        @ COUNTFLAG: LOAD 200 from 0
        movs    r0, #200
        str     r0, [r5]
        str     r0, [r6]
        movs    r0, #5
        str     r0, [r4]
        ldr     r1, =0x10000
2:      ldr     r0, [r4]
        tst     r0, r1
        beq     2b
        REC     5, r0
        ldr     r0, [r4]
        REC     6, r0

        @ VAL within 0..LOAD, and moving
        movs    r0, #1                          @ all at most LOAD
        movs    r1, #0                          @ changed
        ldr     r2, [r6]
        mov     r8, r2
        movs    r3, #64
3:      ldr     r2, [r6]
        cmp     r2, #200
        bls     4f
        movs    r0, #0
4:      cmp     r2, r8
        beq     5f
        movs    r1, #1
5:      subs    r3, r3, #1
        bne     3b
        mov     r9, r1
        REC     7, r0
        mov     r1, r9
        REC     8, r1

        @ stopped: VAL frozen
        movs    r0, #4
        str     r0, [r4]
        ldr     r1, [r6]
        WAIT    100
        ldr     r2, [r6]
        movs    r0, #0
        cmp     r1, r2
        bne     6f
        movs    r0, #1
6:      REC     9, r0

        @ a VAL write while counting clears COUNTFLAG and the count
        movs    r0, #5
        str     r0, [r4]
        WAIT    400                             @ past a zero: COUNTFLAG set
        str     r0, [r6]
        ldr     r0, [r4]
        ldr     r1, =0x10000
        ands    r0, r1
        REC     10, r0
        ldr     r1, [r6]
        movs    r0, #0
        cmp     r1, #200
        bhi     7f
        movs    r0, #1
7:      REC     11, r0

        @ LOAD 0: the counter stays at 0 and never sets COUNTFLAG
        movs    r0, #4
        str     r0, [r4]
        movs    r0, #0
        str     r0, [r5]
        str     r0, [r6]
        ldr     r0, [r4]                        @ clear COUNTFLAG
        movs    r0, #5
        str     r0, [r4]
        WAIT    400
        ldr     r0, [r4]
        REC     12, r0
        ldr     r0, [r6]
        REC     13, r0

        @ the interrupt: three runs of the handler
        movs    r0, #4
        str     r0, [r4]
        ldr     r0, =500
        str     r0, [r5]
        str     r0, [r6]
        movs    r0, #7
        str     r0, [r4]
        ldr     r1, =VAR_TICKS
8:      ldr     r0, [r1]
        cmp     r0, #3
        blo     8b
        movs    r0, #1
        REC     14, r0
        movs    r0, #4
        str     r0, [r4]

        @ PENDSTSET and PENDSTCLR under PRIMASK
        cpsid   i
        ldr     r1, =VAR_TICKS
        ldr     r0, [r1]
        mov     r8, r0
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSTSET
        str     r1, [r0]
        ldr     r1, [r0]
        ands    r1, r1, r1
        ldr     r2, =ICSR_PENDSTSET
        ands    r1, r2
        REC     16, r1
        ldr     r1, =ICSR_PENDSTCLR
        str     r1, [r0]
        ldr     r1, [r0]
        ldr     r2, =ICSR_PENDSTSET
        ands    r1, r2
        REC     17, r1
        cpsie   i
        ldr     r1, =VAR_TICKS
        ldr     r0, [r1]
        mov     r1, r8
        subs    r0, r0, r1
        REC     18, r0
        b       done
        .ltorg

        .thumb_func
        .global h_systick
h_systick:
        ldr     r0, =VAR_TICKS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        mrs     r1, ipsr
        REC     15, r1
        bx      lr
        .ltorg
