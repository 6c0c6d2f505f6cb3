@ An RTOS in miniature: two tasks on their own process stacks, switched
@ by PendSV, which the 1 ms SysTick pends; launched by an SVC that returns
@ with EXC_RETURN 0xFFFFFFFD.  Each task keeps r1-r12 and LR at values that
@ follow from its own count (k + 1 ... k + 13, k stepping by 16 on the
@ task's stack) and checks them over and over; a register that a switch
@ lost or mixed up ends the guest at once (slots 10 and 11 say which).
@ After 300 switches PendSV stops the tick and the next task to look ends.
@
@ Slots:
@   0 switches (300)   1 task A ran many rounds (1)   2 task B likewise (1)
@   3 PendSV entries whose LR was not 0xFFFFFFFD (0)
@   4 the launching SVC's LR (0xFFFFFFF9)
@   5 CONTROL in the task at the end (2)   6 IPSR there (0)
@   7 MSP there   8 PSP there inside that task's stack (1)
@   9 a register went wrong (0): 10 which task, 11 which register (1-13)
@  12 SysTick runs (at least 300: 1)
@  13 PendSV frames stacked with T clear (0)
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define STACK_A         0x20001800
#define STACK_B         0x20002000
#define VAR_CURRENT     (VARS + 0x10)           /* 0: A, 1: B */
#define VAR_SP_A        (VARS + 0x14)           /* saved PSP of each task */
#define VAR_SP_B        (VARS + 0x18)
#define VAR_SWITCHES    (VARS + 0x1C)
#define VAR_BAD_LR      (VARS + 0x20)
#define VAR_TICKS       (VARS + 0x24)
#define VAR_FINISHED    (VARS + 0x28)
#define VAR_ROUNDS_A    (VARS + 0x2C)
#define VAR_ROUNDS_B    (VARS + 0x30)
#define VAR_NO_T        (VARS + 0x34)
#define SWITCHES        300

@ A task's first stack: the frame an exception would have stacked
@ (xPSR T only, PC the entry) and below it r4-r11 as PendSV saves them.
        .macro  INIT_STACK top, entry, save
        ldr     r0, =\top - 64
        ldr     r1, =\save
        str     r0, [r1]
        movs    r1, #0
        movs    r2, #0
6:      str     r1, [r0, r2]
        adds    r2, r2, #4
        cmp     r2, #64
        blo     6b
        ldr     r1, =\entry
        str     r1, [r0, #32 + 24]
        ldr     r1, =0x01000000
        str     r1, [r0, #32 + 28]
        .endm

        .text
        .thumb_func
        .global main
main:   ldr     r0, =SCB_SHPR2
        movs    r1, #0                          @ SVCall 0
        str     r1, [r0]
        ldr     r0, =SCB_SHPR3
        ldr     r1, =0x80C00000                 @ SysTick 0x80, PendSV 0xC0 (lowest)
        str     r1, [r0]
        INIT_STACK STACK_A, task_a, VAR_SP_A
        INIT_STACK STACK_B, task_b, VAR_SP_B
        ldr     r0, =SYST_RVR
        ldr     r1, =CORE_HZ / 1000 - 1
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7
        str     r1, [r0]
        svc     #0                              @ never returns here
        b       done
        .ltorg

        @ SVC: start task A.
        .thumb_func
        .global h_svc
h_svc:  mov     r0, lr
        REC     4, r0
        ldr     r0, =VAR_SP_A
        ldr     r0, [r0]
        ldmia   r0!, {r4-r7}
        ldmia   r0!, {r1-r3}
        mov     r8, r1
        mov     r9, r2
        mov     r10, r3
        ldmia   r0!, {r1}
        mov     r11, r1
        msr     psp, r0
        ldr     r0, =0xFFFFFFFD
        bx      r0
        .ltorg

        .thumb_func
        .global h_systick
h_systick:
        ldr     r0, =VAR_TICKS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSVSET
        str     r1, [r0]
        bx      lr
        .ltorg

        @ PendSV: save r4-r11 below the frame on the task's stack, take the
        @ other task's.
        .thumb_func
        .global h_pendsv
h_pendsv:
        mov     r0, lr
        ldr     r1, =0xFFFFFFFD
        cmp     r0, r1
        beq     1f
        ldr     r0, =VAR_BAD_LR
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
1:      mrs     r0, psp
        ldr     r1, [r0, #28]                   @ the stacked xPSR
        lsrs    r1, r1, #25                     @ T to the carry
        bcs     2f
        ldr     r1, =VAR_NO_T
        ldr     r2, [r1]
        adds    r2, r2, #1
        str     r2, [r1]
2:      subs    r0, r0, #32
        mov     r12, r0
        stmia   r0!, {r4-r7}
        mov     r4, r8
        mov     r5, r9
        mov     r6, r10
        mov     r7, r11
        stmia   r0!, {r4-r7}
        mov     r0, r12
        ldr     r1, =VAR_CURRENT
        ldr     r2, [r1]
        ldr     r3, =VAR_SP_A
        lsls    r2, r2, #2
        str     r0, [r3, r2]                    @ this task's SP
        lsrs    r2, r2, #2
        movs    r4, #1
        eors    r2, r4
        str     r2, [r1]                        @ the other is current
        lsls    r2, r2, #2
        ldr     r0, [r3, r2]
        adds    r0, r0, #16
        ldmia   r0!, {r4-r7}
        mov     r8, r4
        mov     r9, r5
        mov     r10, r6
        mov     r11, r7
        subs    r0, r0, #32
        ldmia   r0!, {r4-r7}
        adds    r0, r0, #16
        msr     psp, r0
        ldr     r0, =VAR_SWITCHES
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r2, =SWITCHES
        cmp     r1, r2
        bne     3f
        ldr     r0, =SYST_CSR                   @ enough: stop the tick
        movs    r1, #4
        str     r1, [r0]
        ldr     r0, =VAR_FINISHED
        movs    r1, #1
        str     r1, [r0]
3:      ldr     r0, =0xFFFFFFFD
        bx      r0
        .ltorg

@ A task: k on its stack; r1-r12 and LR set to k + 1 ... k + 13 each
@ round, then checked three times.
        .macro  TASK name, id, base, rounds
        .thumb_func
        .global \name
\name:  ldr     r0, =\base
        push    {r0}
10:     ldr     r0, =VAR_FINISHED
        ldr     r0, [r0]
        cmp     r0, #0
        beq     18f
        b       finish
18:     ldr     r0, =\rounds
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, [sp]
        adds    r0, r0, #16
        str     r0, [sp]
        adds    r0, r0, #1
        mov     r1, r0
        adds    r0, r0, #1
        mov     r2, r0
        adds    r0, r0, #1
        mov     r3, r0
        adds    r0, r0, #1
        mov     r4, r0
        adds    r0, r0, #1
        mov     r5, r0
        adds    r0, r0, #1
        mov     r6, r0
        adds    r0, r0, #1
        mov     r7, r0
        adds    r0, r0, #1
        mov     r8, r0
        adds    r0, r0, #1
        mov     r9, r0
        adds    r0, r0, #1
        mov     r10, r0
        adds    r0, r0, #1
        mov     r11, r0
        adds    r0, r0, #1
        mov     r12, r0
        adds    r0, r0, #1
        mov     lr, r0
        movs    r0, #3
        push    {r0}
11:     ldr     r0, [sp, #4]
        CHECK   \id, 1, r1
        CHECK   \id, 2, r2
        CHECK   \id, 3, r3
        CHECK   \id, 4, r4
        CHECK   \id, 5, r5
        CHECK   \id, 6, r6
        CHECK   \id, 7, r7
        CHECK   \id, 8, r8
        CHECK   \id, 9, r9
        CHECK   \id, 10, r10
        CHECK   \id, 11, r11
        CHECK   \id, 12, r12
        CHECK   \id, 13, lr
        ldr     r0, [sp]
        subs    r0, r0, #1
        str     r0, [sp]
        beq     17f
        b       11b
17:     add     sp, #4
        b       10b
        .ltorg
        .endm

        .macro  CHECK id, n, reg
        adds    r0, r0, #1
        cmp     r0, \reg
        beq     12f
        movs    r0, #\id
        movs    r1, #\n
        b       wrong
12:
        .endm

        TASK    task_a, 1, 0x10000000, VAR_ROUNDS_A
        TASK    task_b, 2, 0x20000000, VAR_ROUNDS_B

wrong:  REC     10, r0
        REC     11, r1
        movs    r0, #1
        REC     9, r0
        b       finish_slots

        @ The first task to see the end records it.
finish: movs    r0, #0
        REC     9, r0
finish_slots:
        mrs     r0, control
        REC     5, r0
        mrs     r0, ipsr
        REC     6, r0
        mrs     r0, msp
        REC     7, r0
        mov     r1, sp                          @ in one of the two task stacks
        ldr     r2, =STACK_A - 0x400
        movs    r0, #0
        cmp     r1, r2
        blo     13f
        ldr     r2, =STACK_B
        cmp     r1, r2
        bhi     13f
        movs    r0, #1
13:     REC     8, r0
        ldr     r0, =VAR_SWITCHES
        ldr     r0, [r0]
        REC     0, r0
        ldr     r1, =VAR_ROUNDS_A
        ldr     r1, [r1]
        movs    r0, #0
        cmp     r1, #100
        blo     14f
        movs    r0, #1
14:     REC     1, r0
        ldr     r1, =VAR_ROUNDS_B
        ldr     r1, [r1]
        movs    r0, #0
        cmp     r1, #100
        blo     15f
        movs    r0, #1
15:     REC     2, r0
        ldr     r0, =VAR_BAD_LR
        ldr     r0, [r0]
        REC     3, r0
        ldr     r1, =VAR_TICKS
        ldr     r1, [r1]
        movs    r0, #0
        ldr     r2, =SWITCHES
        cmp     r1, r2
        blo     16f
        movs    r0, #1
16:     REC     12, r0
        ldr     r0, =VAR_NO_T
        ldr     r0, [r0]
        REC     13, r0
        b       done
        .ltorg
