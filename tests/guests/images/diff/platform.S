@ Start-up of the differential guests, for the board (BOARD) and for QEMU's
@ micro:bit machine (QEMU), so that one guest source runs on both.
@
@ Both have 16 KB of RAM at 0x20000000 and their stack top at 0x20004000.
@ The board takes its vector table from 0x10001000 and enters exception n
@ through the RAM veneer at 0x20000000 + 4 n; the micro:bit machine takes
@ the whole table from flash at 0.  Here reset fills in what each needs
@ (the veneers with their handler table at 0x20000100, or nothing), clears
@ the result slots and the guest variables and calls `main` on the main stack with every register
@ 0.  The guest defines the handlers it uses (h_hardfault, h_svc,
@ h_pendsv, h_systick, h_irq20 ... h_irq23); the others default to
@ `unexpected`, which counts in slot 254 and stops.
@
@ The guest ends by branching to `done`: slot 255 gets the end mark; on the
@ board the test stops at `done` and reads the slots; on QEMU `done` writes
@ the 256 slots to the semihosting console (SYS_OPEN ":tt", SYS_WRITE) and
@ ends with SYS_EXIT.
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

        .macro  WEAK name
        .weak   \name
        .thumb_set \name, unexpected
        .endm
        WEAK    h_nmi
        WEAK    h_hardfault
        WEAK    h_svc
        WEAK    h_pendsv
        WEAK    h_systick
        WEAK    h_irq20
        WEAK    h_irq21
        WEAK    h_irq22
        WEAK    h_irq23

        .section .vectors, "a"
        .word   STACK_TOP
        .word   reset + 1
#ifdef QEMU
        .word   h_nmi, h_hardfault
        .word   0, 0, 0, 0, 0, 0, 0             @ 4-10
        .word   h_svc, 0, 0, h_pendsv, h_systick
        .rept   20                              @ device interrupts 0-19
        .word   unexpected
        .endr
        .word   h_irq20, h_irq21, h_irq22, h_irq23
        .rept   8
        .word   unexpected
        .endr
#endif

        .text
        .thumb_func
        .global reset
reset:
#ifdef BOARD
        @ veneer n: "ldr r0, [pc, #252]; mov pc, r0", which loads the
        @ handler's address from the table word 0x20000100 + 4 n.
        ldr     r4, =handlers
1:      ldr     r6, [r4, #4]                    @ handler
        cmp     r6, #0
        beq     2f
        ldr     r7, [r4]                        @ n
        lsls    r7, r7, #2
        ldr     r0, =VENEER_TABLE
        str     r6, [r0, r7]
        ldr     r0, =RAM_BASE
        ldr     r2, =0x4687483F
        str     r2, [r0, r7]
        adds    r4, r4, #8
        b       1b
2:
#endif
        ldr     r0, =SLOTS
        movs    r1, #0
        ldr     r2, =4 * 256
3:      subs    r2, r2, #4
        str     r1, [r0, r2]
        bne     3b
        ldr     r0, =VARS
        movs    r2, #255
        adds    r2, r2, #1
4:      subs    r2, r2, #4
        str     r1, [r0, r2]
        bne     4b
        movs    r0, #0
        movs    r1, #0
        movs    r2, #0
        movs    r3, #0
        movs    r4, #0
        movs    r5, #0
        movs    r6, #0
        movs    r7, #0
        bl      main
        b       done
        .ltorg

        .thumb_func
        .global unexpected
unexpected:
        ldr     r0, =SLOTS + 4 * 254
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        b       done

        .thumb_func
        .global done
done:   ldr     r0, =SLOTS + 4 * 255
        ldr     r1, =END_MARK
        str     r1, [r0]
#ifdef QEMU
        ldr     r1, =open_block
        movs    r0, #1                          @ SYS_OPEN
        bkpt    0xAB
        ldr     r1, =SEMI_BLOCK
        str     r0, [r1]                        @ the console's handle
        ldr     r2, =SLOTS
        str     r2, [r1, #4]
        ldr     r2, =4 * 256
        str     r2, [r1, #8]
        movs    r0, #5                          @ SYS_WRITE
        bkpt    0xAB
        ldr     r1, =0x20026                    @ ADP_Stopped_ApplicationExit
        movs    r0, #0x18                       @ SYS_EXIT
        bkpt    0xAB
#endif
        .global halt
halt:   b       halt
        .ltorg

#ifdef QEMU
        .align  2
console_name:
        .asciz  ":tt"
        .align  2
open_block:
        .word   console_name, 4, 3              @ mode 4: "w"
#endif

#ifdef BOARD
        @ Exceptions the guests may use, and their handlers.
        .align  2
handlers:
        .word   2, h_nmi
        .word   3, h_hardfault
        .word   11, h_svc
        .word   14, h_pendsv
        .word   15, h_systick
        .word   36, h_irq20
        .word   37, h_irq21
        .word   38, h_irq22
        .word   39, h_irq23
        .word   0, 0
#endif
