@ Exception entry and return keep every register.
@
@ reset installs the PendSV (14) and SVCall (11) veneers, gives PendSV the
@ lowest priority (so that an SVC can nest inside it) and waits at `ready`.
@ The test puts SP where it wants it (8-byte aligned or not) and jumps to
@ `pend`:
@   pend:  flags C and V set (0x80000000 - 1), r1-r12 and LR distinct values,
@          then "str r0, [r7]" with r0 = PENDSVSET, r7 = ICSR pends PendSV,
@          which is taken right after the store (return address `pended`);
@          the thread goes on to `back` (mrs r0, apsr) and stops at `flags`.
@   pendsv: clobbers r0-r3, r12 and the flags, notes SP and LR (EXC_RETURN)
@          at entry, counts itself, calls "svc #0" (nested, EXC_RETURN
@          0xFFFFFFF1), clobbers again and returns with bx lr.
@   svcall: notes its LR, counts itself, clobbers r0-r3 and returns.
@ Variables at fixed RAM addresses (the image has no start-up copy).
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global handled, handler_sp, handler_lr, svc_count, svc_lr
        .equ    handled,    0x20002000
        .equ    handler_sp, 0x20002004
        .equ    handler_lr, 0x20002008
        .equ    svc_count,  0x2000200C
        .equ    svc_lr,     0x20002010

        VECTORS reset

        .thumb_func
reset:  VENEER  14, pendsv
        VENEER  11, svcall
        ldr     r0, =SCB_SHPR3
        ldr     r1, =0x00C00000         @ PendSV priority 3, SysTick 0
        str     r1, [r0]
        movs    r1, #0
        ldr     r0, =handled
        str     r1, [r0]
        ldr     r0, =svc_count
        str     r1, [r0]
        .global ready
ready:  b       ready

        .global pend
        .thumb_func
pend:   movs    r0, #1
        lsls    r0, r0, #31
        subs    r0, r0, #1              @ N=0 Z=0 C=1 V=1; nothing below changes the flags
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
        ldr     r0, =0x0E0E0E0E
        mov     lr, r0
        ldr     r1, =0x01010101
        ldr     r2, =0x02020202
        ldr     r3, =0x03030303
        ldr     r4, =0x04040404
        ldr     r5, =0x05050505
        ldr     r6, =0x06060606
        ldr     r7, =SCB_ICSR
        ldr     r0, =ICSR_PENDSVSET
        str     r0, [r7]
        .global pended
pended: nop
        nop
        .global back
back:   mrs     r0, apsr
        .global flags
flags:  b       flags
        .ltorg

        .thumb_func
pendsv: movs    r0, #0                  @ Z=1
        movs    r1, #0
        movs    r2, #0
        movs    r3, #0
        mov     r12, r0
        ldr     r1, =handler_sp
        mov     r2, sp
        str     r2, [r1]
        ldr     r1, =handler_lr
        mov     r2, lr
        str     r2, [r1]
        ldr     r1, =handled
        ldr     r2, [r1]
        adds    r2, r2, #1
        str     r2, [r1]
        push    {lr}
        svc     #0
        pop     {r1}
        mov     lr, r1
        movs    r0, #1
        rsbs    r0, r0, #0              @ N=1
        movs    r1, #0
        movs    r2, #0
        mov     r12, r1
        bx      lr
        .ltorg

        .thumb_func
svcall: ldr     r1, =svc_lr
        mov     r2, lr
        str     r2, [r1]
        ldr     r1, =svc_count
        ldr     r2, [r1]
        adds    r2, r2, #1
        str     r2, [r1]
        movs    r0, #0
        movs    r3, #0
        bx      lr
        .ltorg
