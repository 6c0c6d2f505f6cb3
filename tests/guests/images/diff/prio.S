@ Priorities, preemption order, tail-chaining, PRIMASK and SVC escalation.
@
@ Every handler appends its exception number to a log at entry and the
@ number + 0x80 at exit (slots 100 on, one word each; slot 99 counts).
@ Device interrupts 20-23 (exceptions 36-39) are used: no peripheral of
@ either machine drives them.
@
@ Slots:
@   0 SHPR2 after writing all ones    1 SHPR3 likewise    2 IPR5 likewise
@   3 ICSR in Thread mode with IRQ 20 pending under PRIMASK
@   4 ISPR then                       5 IRQ 20 handler runs seen so far (0)
@   6 ICSR inside IRQ 20's handler    7 CPUID   8 CCR
@  10-17 the SVC made with PRIMASK set (escalated: svc_record.h layout,
@        recorded by the HardFault handler)
@  20-27 the SVC made in PendSV at SVCall's priority (escalated likewise)
@  30 HardFault runs   31 PRIMASK read under CPSID   32 after CPSIE (and A)
@  99 log length    100- the log
@
@ Order tests (priority bytes: IRQ 20 0x80, 21 0x40, 22 0xC0, 23 0x80,
@ PendSV 0x40, SVCall 0x40, SysTick 0):
@   A  IRQ 20, 21, 22 and PendSV pended under PRIMASK, then CPSIE: taken by
@      priority, equal priorities by number: PendSV 14, 37, 36, 38, each
@      tail-chained to the next.
@   B  IRQ 22's handler pends IRQ 21 (higher: preempts it at once) and
@      IRQ 23 (lower than 21, higher than 22: preempts 22 after 21 returns);
@      the marker 0x55 shows where 22 was.
@   C  IRQ 20's handler pends IRQ 23 (same priority: waits) - marker 0x66.
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"
#include "svc_record.h"

#define LOG_COUNT       (SLOTS + 4 * 99)
#define LOG             (SLOTS + 4 * 100)
#define VAR_STAGE       (VARS + 0x10)
#define VAR_IRQ20_RUNS  (VARS + 0x14)
#define VAR_HF_RUNS     (SLOTS + 4 * 30)

@ Appends the byte value in r0 to the log (uses r1, r2).
        .macro  LOGR
        ldr     r1, =LOG_COUNT
        ldr     r2, [r1]
        adds    r2, r2, #1
        str     r2, [r1]
        lsls    r2, r2, #2
        ldr     r1, =LOG - 4
        str     r0, [r1, r2]
        .endm
        .macro  LOGV value
        movs    r0, #\value
        LOGR
        .endm

        .macro  PEND bits
        ldr     r0, =NVIC_ISPR
        ldr     r1, =\bits
        str     r1, [r0]
        isb
        .endm

        .text
        .thumb_func
        .global main
main:   ldr     r4, =0xFFFFFFFF
        ldr     r0, =SCB_SHPR2
        str     r4, [r0]
        ldr     r1, [r0]
        REC     0, r1
        ldr     r0, =SCB_SHPR3
        str     r4, [r0]
        ldr     r1, [r0]
        REC     1, r1
        ldr     r0, =NVIC_IPR5
        str     r4, [r0]
        ldr     r1, [r0]
        REC     2, r1
        ldr     r0, =SCB_CPUID
        ldr     r1, [r0]
        REC     7, r1
        ldr     r0, =SCB_CCR
        ldr     r1, [r0]
        REC     8, r1

        @ The priorities of the order tests.
        ldr     r0, =SCB_SHPR2
        ldr     r1, =0x40000000                 @ SVCall 0x40
        str     r1, [r0]
        ldr     r0, =SCB_SHPR3
        ldr     r1, =0x00400000                 @ SysTick 0, PendSV 0x40
        str     r1, [r0]
        ldr     r0, =NVIC_IPR5
        ldr     r1, =0x80C04080                 @ IRQ 23 0x80, 22 0xC0, 21 0x40, 20 0x80
        str     r1, [r0]
        ldr     r0, =NVIC_ISER
        ldr     r1, =0x00F00000
        str     r1, [r0]

        @ A (and C, from IRQ 20's handler)
        cpsid   i
        ldr     r0, =NVIC_ISPR
        ldr     r1, =0x00700000                 @ IRQ 20, 21, 22
        str     r1, [r0]
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSVSET
        str     r1, [r0]
        isb
        ldr     r1, [r0]
        REC     3, r1
        ldr     r0, =NVIC_ISPR
        ldr     r1, [r0]
        REC     4, r1
        ldr     r0, =VAR_IRQ20_RUNS
        ldr     r1, [r0]
        REC     5, r1
        mrs     r1, primask
        REC     31, r1
        cpsie   i
        mrs     r1, primask
        REC     32, r1
        LOGV    0x11                            @ all of A and C done

        @ SVC with PRIMASK set: HardFault
        SVC_CASE 10, after_masked_svc
        cpsid   i
        svc     #1
after_masked_svc:
        cpsie   i
        LOGV    0x22

        @ SVC inside PendSV, both at 0x40: HardFault
        ldr     r0, =VAR_STAGE
        movs    r1, #1
        str     r1, [r0]
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSVSET
        str     r1, [r0]
        isb
        LOGV    0x33
        b       done
        .ltorg

        .thumb_func
        .global h_pendsv
h_pendsv:
        push    {lr}
        LOGV    14
        ldr     r0, =VAR_STAGE
        ldr     r0, [r0]
        cmp     r0, #1
        bne     1f
        SVC_CASE 20, after_pendsv_svc
        svc     #2
after_pendsv_svc:
1:      LOGV    14 + 0x80
        pop     {pc}
        .ltorg

        .thumb_func
        .global h_irq20
h_irq20:
        push    {lr}
        LOGV    36
        ldr     r0, =SCB_ICSR
        ldr     r1, [r0]
        REC     6, r1
        ldr     r0, =VAR_IRQ20_RUNS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        PEND    0x00800000                      @ C: IRQ 23, same priority
        LOGV    0x66
        LOGV    36 + 0x80
        pop     {pc}
        .ltorg

        .thumb_func
        .global h_irq21
h_irq21:
        push    {lr}
        LOGV    37
        LOGV    37 + 0x80
        pop     {pc}

        .thumb_func
        .global h_irq22
h_irq22:
        push    {lr}
        LOGV    38
        PEND    0x00A00000                      @ B: IRQ 21 and 23
        LOGV    0x55
        LOGV    38 + 0x80
        pop     {pc}
        .ltorg

        .thumb_func
        .global h_irq23
h_irq23:
        push    {lr}
        LOGV    39
        LOGV    39 + 0x80
        pop     {pc}

        @ The escalated SVCs end here: record as for an SVC, count, return.
        .thumb_func
        .global h_hardfault
h_hardfault:
        push    {lr}
        ldr     r0, =VAR_HF_RUNS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        LOGV    3
        pop     {r0}
        mov     lr, r0
        b       h_svc
        .ltorg

        SVC_RECORDER
