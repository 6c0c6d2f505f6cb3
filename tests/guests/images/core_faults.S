@ What makes the core take the HardFault exception, lock up or stick.
@
@ reset installs the HardFault (3) and device interrupt 0 (16) veneers,
@ clears hf_mode and waits at `ready`; the test jumps to a case.  Each
@ case clears r5, sets up its registers and executes the instruction at its
@ insn_ label, which faults; "movs r5, #1" after it must never run.
@ hardfault: with hf_mode 0 a branch to itself (as the firmware's
@ Default_handler); with hf_mode 1 an undefined instruction: a fault inside
@ the HardFault handler, the lock-up.
@ irq0: a device interrupt handler that never returns.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        .global hf_mode
        .equ    hf_mode, 0x20002000
        .equ    SCRATCH, 0x20001000

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        VENEER  16, irq0
        movs    r1, #0
        ldr     r0, =hf_mode
        str     r1, [r0]
        .global ready
ready:  b       ready
        .ltorg

        CASE    f_undef
        INSN    insn_undef
        .short  0xDE01                  @ udf #1
        movs    r5, #1
        b       .

        CASE    f_unaligned_load
        ldr     r1, =SCRATCH + 1
        INSN    insn_unaligned_load
        ldr     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_unaligned_store
        ldr     r1, =SCRATCH + 2
        ldr     r0, =0x11223344
        INSN    insn_unaligned_store
        str     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_unaligned_half
        ldr     r1, =SCRATCH + 3
        INSN    insn_unaligned_half
        ldrh    r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_unmapped
        ldr     r1, =0x30000000
        INSN    insn_unmapped
        ldr     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_flash_write
        ldr     r1, =0x10008000
        INSN    insn_flash_write
        str     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_shp_byte
        ldr     r1, =SCB_SHPR3 + 3
        movs    r0, #0x80
        INSN    insn_shp_byte
        strb    r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_mmio_unaligned
        ldr     r1, =0x40010026         @ inside the SCU's PASSWD word
        INSN    insn_mmio_unaligned
        ldr     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_second_of_block       @ the fault is not the block's first memory access
        ldr     r2, =SCRATCH
        ldr     r1, =0x30000004
        ldr     r3, [r2]
        str     r3, [r2, #4]
        INSN    insn_second_of_block
        ldr     r0, [r1]
        movs    r5, #1
        b       .

        CASE    f_lockup
        ldr     r0, =hf_mode
        movs    r1, #1
        str     r1, [r0]
        INSN    insn_lockup
        .short  0xDE02
        movs    r5, #1
        b       .

        CASE    f_irq
        ldr     r0, =NVIC_ISER
        movs    r1, #1
        str     r1, [r0]
        ldr     r0, =NVIC_ISPR
        str     r1, [r0]
        movs    r5, #1
        b       .
        .ltorg

        .thumb_func
hardfault:
        ldr     r0, =hf_mode
        ldr     r0, [r0]
        cmp     r0, #1
        beq     1f
        .global hf_loop
hf_loop:
        b       hf_loop
        .global insn_in_handler
1:
insn_in_handler:
        .short  0xDE03
        b       .
        .ltorg

        .global irq0
        .thumb_func
irq0:   b       irq0
