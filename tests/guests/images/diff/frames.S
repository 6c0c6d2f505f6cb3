@ Exception frames, EXC_RETURN and the two stacks.
@
@ Thread mode switches to a process stack at 0x20002800 (CONTROL.SPSEL),
@ takes PendSV there (pended with PRIMASK set, taken after CPSIE, so the
@ return address is exact on every core), and inside PendSV an SVC nests
@ on the main stack.  Then SVCs from the process stack one word off an
@ 8-byte boundary, from the main stack likewise and aligned, and the
@ switch back to the main stack.
@
@ Slots:
@   0 CONTROL at start   1 MSP at start   2 CONTROL after MSR CONTROL, 2
@   3 SP then            4 MSP then       5 PSP then
@   6 APSR after PendSV returned    7 SP then    8 CONTROL then
@  10 PendSV's LR   11 its CONTROL   12 PSP   13 MSP   14 SP   15 IPSR
@     (PendSV keeps r4 and LR on the main stack and returns with POP {r4, pc})
@  16-23 the PendSV frame on PSP: r0-r3, r12, LR, return - resumed, xPSR
@  24 CONTROL after MSR CONTROL, 2 in PendSV (ignored in Handler mode)
@  25 PSP after the nested SVC returned
@  30-37 the SVC nested in PendSV (svc_record.h)
@  40-52 r0-r6, r8-r12 and LR after PendSV returned
@  60-67 SVC on PSP 0x20002804           68 SP after it
@  70-77 SVC on MSP 0x20003FFC           78 SP after it
@  80-87 SVC on MSP 0x20003FF8 (aligned)
@  90 CONTROL after MSR CONTROL, 0   91 SP then
@  92 MSP read back after MSR MSP from PSP   93 SP then (PSP)
@  94 SP after MSR PSP while on PSP
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"
#include "svc_record.h"

        .text
        .thumb_func
        .global main
main:   mrs     r0, control
        REC     0, r0
        mrs     r0, msp
        REC     1, r0
        ldr     r0, =SCB_SHPR3
        ldr     r1, =0x00C00000                 @ PendSV lowest, SysTick highest
        str     r1, [r0]
        ldr     r0, =0x20002800
        msr     psp, r0
        movs    r0, #2
        msr     control, r0
        isb
        mrs     r0, control
        REC     2, r0
        mov     r0, sp
        REC     3, r0
        mrs     r0, msp
        REC     4, r0
        mrs     r0, psp
        REC     5, r0

        @ PendSV from the process stack, every register a pattern.
        SVC_CASE 30, nested_svc_back
        cpsid   i
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSVSET
        str     r1, [r0]
        movs    r0, #1
        lsls    r0, r0, #31
        subs    r0, r0, #1                      @ C and V set, N and Z clear
        ldr     r0, =0x0C0C0C0C
        mov     r12, r0
        ldr     r0, =0x0B0B0B0B
        mov     r11, r0
        ldr     r0, =0x0A0A0A0A
        mov     r10, r0
        ldr     r0, =0x09090909
        mov     r9, r0
        ldr     r0, =0x08080808
        mov     r8, r0
        ldr     r0, =0x0E0E0E0F
        mov     lr, r0
        ldr     r0, =0x00000A0A
        ldr     r1, =0x01010101
        ldr     r2, =0x02020202
        ldr     r3, =0x03030303
        ldr     r4, =0x04040404
        ldr     r5, =0x05050505
        ldr     r6, =0x06060606
        movs    r7, #0
        cpsie   i
        .global resumed
resumed:
        mrs     r7, apsr
        push    {r7}
        ldr     r7, =SLOTS + 4 * 40
        stmia   r7!, {r0-r6}
        mov     r0, r8
        mov     r1, r9
        mov     r2, r10
        mov     r3, r11
        mov     r4, r12
        mov     r5, lr
        stmia   r7!, {r0-r5}
        pop     {r0}
        REC     6, r0
        mov     r0, sp
        REC     7, r0
        mrs     r0, control
        REC     8, r0

        @ An SVC from the process stack one word off an 8-byte boundary.
        ldr     r0, =0x20002804
        msr     psp, r0
        SVC_CASE 60, after_psp_svc
        svc     #1
after_psp_svc:
        mov     r0, sp
        REC     68, r0

        @ MSP written from the process stack; then PSP itself.
        ldr     r0, =0x20003FF0
        msr     msp, r0
        mrs     r0, msp
        REC     92, r0
        mov     r0, sp
        REC     93, r0
        ldr     r0, =0x20002400
        msr     psp, r0
        mov     r0, sp
        REC     94, r0

        @ Back on the main stack, 0x20003FF0 now.
        movs    r0, #0
        msr     control, r0
        isb
        mrs     r0, control
        REC     90, r0
        mov     r0, sp
        REC     91, r0
        sub     sp, #20                         @ 0x20003FDC: one word off
        SVC_CASE 70, after_msp_svc
        svc     #2
after_msp_svc:
        mov     r0, sp
        REC     78, r0
        sub     sp, #4                          @ 0x20003FD8: aligned
        SVC_CASE 80, after_aligned_svc
        svc     #3
after_aligned_svc:
        add     sp, #24
        b       done
        .ltorg

        .thumb_func
        .global h_pendsv
h_pendsv:
        mov     r0, lr
        REC     10, r0
        push    {r4, lr}
        mrs     r0, control
        REC     11, r0
        mrs     r0, psp
        REC     12, r0
        mrs     r0, msp
        REC     13, r0
        mov     r0, sp
        REC     14, r0
        mrs     r0, ipsr
        REC     15, r0
        mrs     r1, psp
        ldr     r0, [r1, #0]
        REC     16, r0
        ldr     r0, [r1, #4]
        REC     17, r0
        ldr     r0, [r1, #8]
        REC     18, r0
        ldr     r0, [r1, #12]
        REC     19, r0
        ldr     r0, [r1, #16]
        REC     20, r0
        ldr     r0, [r1, #20]
        REC     21, r0
        ldr     r0, [r1, #24]
        ldr     r2, =resumed
        subs    r0, r0, r2
        REC     22, r0
        ldr     r0, [r1, #28]
        REC     23, r0
        movs    r0, #2
        msr     control, r0
        isb
        mrs     r0, control
        REC     24, r0
        svc     #0
        .global nested_svc_back
nested_svc_back:
        mrs     r0, psp
        REC     25, r0
        movs    r0, #0                          @ Z set, C and V clear
        movs    r1, #0
        movs    r2, #0
        mov     r12, r0
        pop     {r4, pc}                        @ the return through POP
        .ltorg

        SVC_RECORDER
