@ The Thumb bit: a branch to an even address or an exception return to a
@ frame with T clear makes the next instruction take a HardFault, with that
@ instruction's address and T clear stacked.
@
@ The HardFault handler records in eight slots from VAR_HF_SLOTS:
@   +0 LR (EXC_RETURN)  +4 IPSR  +8 the frame's address
@   +12 the stacked return address minus VAR_HF_EXPECT
@   +16 the stacked xPSR  +20 the HardFaults so far  +24 the stacked LR minus VAR_HF_LR (the LR
@ the case set up, or the one its BLX made)
@ then returns to VAR_HF_RESUME with T set in the frame.
@
@ Slots:
@   0-6   BX r0 with bit 0 clear (to `even_bx`): T clear in the frame
@   8-14  BLX r0 likewise
@   16-22 POP {pc} with bit 0 clear
@   24-30 an exception return to a frame with T cleared by the SVC handler


@   64 the HardFaults in all   65 CONTROL at the end   66 SP at the end
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define VAR_HF_SLOTS    (VARS + 0x20)
#define VAR_HF_EXPECT   (VARS + 0x24)
#define VAR_HF_RESUME   (VARS + 0x28)
#define VAR_HF_LR       (VARS + 0x2C)
#define VAR_HF_COUNT    (VARS + 0x30)
#define VAR_SVC_CASE    (VARS + 0x34)

        .macro  HF_CASE slot, expect, resume, lr
        ldr     r0, =VAR_HF_SLOTS
        ldr     r1, =SLOTS + 4 * (\slot)
        str     r1, [r0]
        ldr     r1, =\expect
        str     r1, [r0, #4]
        ldr     r1, =\resume
        str     r1, [r0, #8]
        ldr     r1, =\lr
        str     r1, [r0, #12]
        .endm

        .text
        .thumb_func
        .global main
main:
        HF_CASE 0, even_bx, after_bx, even_bx
        ldr     r0, =even_bx
        mov     lr, r0                          @ a known LR in the frame
        bx      r0
after_bx:
        HF_CASE 8, even_blx, after_blx, after_blx + 1
        ldr     r0, =even_blx
        .global blx_insn
blx_insn:
        blx     r0
after_blx:
        HF_CASE 16, even_pop, after_pop, even_pop
        ldr     r0, =even_pop
        mov     lr, r0
        push    {r0}
        pop     {pc}
after_pop:
        HF_CASE 24, frame_target, after_frame, frame_target
        ldr     r0, =frame_target
        mov     lr, r0
        movs    r0, #1
        ldr     r1, =VAR_SVC_CASE
        str     r0, [r1]
        svc     #0
        .global frame_target
frame_target:
        nop
after_frame:
        ldr     r0, =VAR_HF_COUNT
        ldr     r0, [r0]
        REC     64, r0
        mrs     r0, control
        REC     65, r0
        mov     r0, sp
        REC     66, r0
        b       done
        .ltorg

        @ Even addresses: the core never executes these in the Thumb state.
        .align  2
even_bx:
        b       .
even_blx:
        b       .
even_pop:
        b       .

        .thumb_func
        .global h_svc
h_svc:  ldr     r0, =VAR_SVC_CASE
        ldr     r0, [r0]
        cmp     r0, #1
        bne     1f
        ldr     r1, [sp, #28]                   @ case 1: clear T in the frame
        ldr     r2, =0x01000000
        bics    r1, r2
        str     r1, [sp, #28]
        bx      lr
1:      bx      lr
        .ltorg

        .thumb_func
        .global h_hardfault
h_hardfault:
        ldr     r0, =VAR_HF_COUNT
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, =VAR_HF_SLOTS
        ldr     r0, [r0]
        str     r1, [r0, #20]
        mov     r1, lr
        str     r1, [r0, #0]
        mrs     r1, ipsr
        str     r1, [r0, #4]
        mrs     r2, msp
        mov     r3, lr
        lsls    r3, r3, #29
        bpl     1f
        mrs     r2, psp
1:      str     r2, [r0, #8]
        ldr     r1, [r2, #24]
        ldr     r3, =VAR_HF_EXPECT
        ldr     r3, [r3]
        subs    r1, r1, r3
        str     r1, [r0, #12]
        ldr     r1, [r2, #28]
        str     r1, [r0, #16]
        ldr     r1, [r2, #20]                   @ the stacked LR (for BLX)
        ldr     r3, =VAR_HF_LR
        ldr     r3, [r3]
        subs    r1, r1, r3
        str     r1, [r0, #24]
        @ Resume: PC from VAR_HF_RESUME, the flags kept, T set, Thread mode.
        ldr     r3, =VAR_HF_RESUME
        ldr     r1, [r3]
        str     r1, [r2, #24]
        ldr     r1, [r2, #28]
        ldr     r3, =0xF0000000
        ands    r1, r3
        ldr     r3, =0x01000000
        orrs    r1, r3
        str     r1, [r2, #28]
        bx      lr
        .ltorg
