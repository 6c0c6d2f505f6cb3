@ Faults at the end of a chain of calls, for the fault report.
@
@ reset installs the HardFault (3) and PendSV (14) veneers, sets r8-r11 to
@ 0x08080808 .. 0x0B0B0B0B and waits at `ready`; the test jumps to a case:
@   nested:  outer (push {r4, lr}; bl middle) -> middle (push {lr}; bl leaf)
@            -> leaf, a leaf function: "str r0, [r1]" with r1 odd, an
@            unaligned store.  Chain: leaf, middle (LR), outer (middle's
@            pushed LR), nested (outer's).
@   in_irq:  pends PendSV from `worker` (a leaf called from in_irq); the
@            PendSV handler (push {r4, lr}: EXC_RETURN on the stack) calls
@            `broken`, an undefined instruction.  Chain: broken, the
@            handler (LR), the instruction PendSV interrupted in worker,
@            in_irq (worker's LR in the frame).
@ hardfault: a branch to itself.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .equ    SCRATCH, 0x20001000

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        VENEER  14, pendsv
        ldr     r0, =0x08080808
        mov     r8, r0
        ldr     r0, =0x09090909
        mov     r9, r0
        ldr     r0, =0x0A0A0A0A
        mov     r10, r0
        ldr     r0, =0x0B0B0B0B
        mov     r11, r0
        .global ready
ready:  b       ready
        .ltorg

        .global nested
        .thumb_func
nested: movs    r4, #4
        bl      outer
        b       .

        .global outer
        .thumb_func
outer:  push    {r4, lr}
        movs    r4, #44
        bl      middle
        pop     {r4, pc}

        .global middle
        .thumb_func
middle: push    {lr}
        bl      leaf
        pop     {pc}

        .global leaf
        .thumb_func
leaf:   ldr     r1, =SCRATCH + 1
        movs    r0, #0x5A
        .global insn_store
insn_store:
        str     r0, [r1]
        bx      lr
        .ltorg

        .global in_irq
        .thumb_func
in_irq: bl      worker
        b       .

        .global worker
        .thumb_func
worker: ldr     r0, =ICSR_PENDSVSET
        ldr     r1, =SCB_ICSR
        str     r0, [r1]                @ PendSV is taken right after the store
        .global pended
pended: bx      lr
        .ltorg

        .global pendsv
        .thumb_func
pendsv: push    {r4, lr}
        bl      broken
        pop     {r4, pc}

        .global broken
        .thumb_func
broken: .short  0xDE05                  @ udf #5
        bx      lr

        .global hardfault
        .thumb_func
hardfault:
        b       hardfault
