@ Loops long enough for the core to drop the memory hook (4096 proven
@ blocks in a row), and what must still be exact without it.
@
@ reset installs the HardFault veneer (3, a handler that branches to
@ itself) and waits at `ready`; the test jumps to a case:
@   walk_off_ram: a byte pointer walks up RAM from 0x20000400, each pass
@       also loading a word of a table at 0x20000000 (proven inside RAM);
@       at 0x20004000 the byte load (insn_walk) faults: unmapped.
@   table_shift: 8 rounds of 3000 passes of a table-driven step through
@       r4; each round moves the table one byte on, so the second round's
@       first word load (insn_table) is unaligned.
@   poll_mmio: 6000 passes of a table load and a SysTick VAL read
@       (insn_poll), 8 cycles a pass.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  VENEER  3, hardfault
        .global ready
ready:  b       ready

        .thumb_func
hardfault:
        .global hf_loop
hf_loop:
        b       hf_loop

        .global walk_off_ram
        .thumb_func
walk_off_ram:
        ldr     r0, =0x20000400
        ldr     r4, =RAM_BASE
1:      .global insn_walk
insn_walk:
        ldrb    r3, [r0]
        ldr     r2, [r4, #8]
        adds    r0, r0, #1
        b       1b

        .global table_shift
        .thumb_func
table_shift:
        ldr     r4, =0x20001000
        movs    r6, #8
2:      ldr     r5, =3000
        movs    r0, #0
3:      uxtb    r3, r0
        lsls    r3, r3, #2
        .global insn_table
insn_table:
        ldr     r3, [r4, r3]
        adds    r0, r0, #1
        cmp     r0, r5
        bne     3b
        adds    r4, r4, #1
        subs    r6, r6, #1
        bne     2b
        b       .

        .global poll_mmio
        .thumb_func
poll_mmio:
        ldr     r0, =SYST_RVR
        ldr     r1, =0xFFFFFF
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #5
        str     r1, [r0]
        ldr     r4, =RAM_BASE
        ldr     r6, =SYST_CVR
        ldr     r5, =6000
4:      ldr     r2, [r4, #4]
        .global insn_poll
insn_poll:
        ldr     r1, [r6]
        subs    r5, r5, #1
        bne     4b
        .global polled
polled: b       polled
        .ltorg
