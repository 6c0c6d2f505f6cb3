/*
 * Vector table and RAM veneer block of the VEK1302.
 *
 * The device reads the stack pointer and the reset entry from the table at
 * the start of flash, and enters every other exception n at RAM address
 * 0x20000000 + 4 * n. That range holds the veneer block: one four-byte
 * slot per exception from 3 (hard fault) to 47 (device interrupt 31),
 * followed by the handler table. A used slot loads its handler's address
 * from the table into r0 and moves it into the program counter, so the
 * handler runs on the frame the core has stacked (r0 is part of it) and
 * returns straight to the interrupted code. An unused slot is zero.
 *
 * The block is linked at 0x2000000C and copied there by Reset_Handler.
 */
    .syntax unified
    .cpu cortex-m0
    .thumb

/* ---------------------------------------------------------------------
 * Vector table, 0x10001000
 * ------------------------------------------------------------------- */
    .section .Vectors, "a", %progbits
    .align 2
    .globl __Vectors
    .type __Vectors, %object
__Vectors:
    .long __initial_sp          /* 0: initial stack pointer */
    .long Reset_Handler         /* 1: reset */
    .long 0                     /* 2: no NMI handler */
    .long HardFault_Handler     /* 3: hard fault */
    .long 0x00010400            /* 4: device start-up configuration word 1 */
    .long 0x80000000            /* 5: device start-up configuration word 2 */
    .size __Vectors, . - __Vectors

/* ---------------------------------------------------------------------
 * Veneer block, 0x2000000C
 * ------------------------------------------------------------------- */
    .macro VENEER entry
    ldr r0, \entry
    mov pc, r0
    .endm

    .macro UNUSED_SLOT
    .long 0
    .endm

    .section .VENEER_Code, "ax", %progbits
    .align 2
    .globl __Veneers
    .type __Veneers, %object
__Veneers:
    VENEER .Lh_HardFault        /* 3  0x2000000C hard fault */
    UNUSED_SLOT                 /* 4 */
    UNUSED_SLOT                 /* 5 */
    UNUSED_SLOT                 /* 6 */
    UNUSED_SLOT                 /* 7 */
    UNUSED_SLOT                 /* 8 */
    UNUSED_SLOT                 /* 9 */
    UNUSED_SLOT                 /* 10 */
    VENEER .Lh_SVC              /* 11 0x2000002C SVCall */
    UNUSED_SLOT                 /* 12 */
    UNUSED_SLOT                 /* 13 */
    VENEER .Lh_PendSV           /* 14 0x20000038 PendSV */
    VENEER .Lh_SysTick          /* 15 0x2000003C core timer */
    VENEER .Lh_SCU_0            /* 16 IRQ 0 */
    VENEER .Lh_SCU_1            /* 17 IRQ 1 */
    VENEER .Lh_SCU_2            /* 18 IRQ 2 */
    VENEER .Lh_ERU0_0           /* 19 IRQ 3 */
    VENEER .Lh_ERU0_1           /* 20 IRQ 4 */
    VENEER .Lh_ERU0_2           /* 21 IRQ 5 */
    VENEER .Lh_ERU0_3           /* 22 IRQ 6 */
    UNUSED_SLOT                 /* 23 IRQ 7 */
    UNUSED_SLOT                 /* 24 IRQ 8 */
    VENEER .Lh_USIC0_0          /* 25 IRQ 9  0x20000064 */
    VENEER .Lh_USIC0_1          /* 26 IRQ 10 */
    VENEER .Lh_USIC0_2          /* 27 IRQ 11 */
    VENEER .Lh_USIC0_3          /* 28 IRQ 12 */
    VENEER .Lh_USIC0_4          /* 29 IRQ 13 */
    VENEER .Lh_USIC0_5          /* 30 IRQ 14 */
    VENEER .Lh_VADC0_C0_0       /* 31 IRQ 15 */
    VENEER .Lh_VADC0_C0_1       /* 32 IRQ 16 */
    UNUSED_SLOT                 /* 33 IRQ 17 */
    UNUSED_SLOT                 /* 34 IRQ 18 */
    UNUSED_SLOT                 /* 35 IRQ 19 */
    UNUSED_SLOT                 /* 36 IRQ 20 */
    VENEER .Lh_CCU40_0          /* 37 IRQ 21 0x20000094 */
    VENEER .Lh_CCU40_1          /* 38 IRQ 22 */
    VENEER .Lh_CCU40_2          /* 39 IRQ 23 */
    VENEER .Lh_CCU40_3          /* 40 IRQ 24 */
    UNUSED_SLOT                 /* 41 IRQ 25 */
    UNUSED_SLOT                 /* 42 IRQ 26 */
    UNUSED_SLOT                 /* 43 IRQ 27 */
    UNUSED_SLOT                 /* 44 IRQ 28 */
    UNUSED_SLOT                 /* 45 IRQ 29 */
    UNUSED_SLOT                 /* 46 IRQ 30 */
    UNUSED_SLOT                 /* 47 IRQ 31 */

/* Handler table, 0x200000C0: one address per used slot, in slot order. */
    .align 2
__VeneerTable:
.Lh_HardFault:   .long HardFault_Handler
.Lh_SVC:         .long SVC_Handler
.Lh_PendSV:      .long PendSV_Handler
.Lh_SysTick:     .long SysTick_Handler
.Lh_SCU_0:       .long SCU_0_IRQHandler
.Lh_SCU_1:       .long SCU_1_IRQHandler
.Lh_SCU_2:       .long SCU_2_IRQHandler
.Lh_ERU0_0:      .long ERU0_0_IRQHandler
.Lh_ERU0_1:      .long ERU0_1_IRQHandler
.Lh_ERU0_2:      .long ERU0_2_IRQHandler
.Lh_ERU0_3:      .long ERU0_3_IRQHandler
.Lh_USIC0_0:     .long USIC0_0_IRQHandler
.Lh_USIC0_1:     .long USIC0_1_IRQHandler
.Lh_USIC0_2:     .long USIC0_2_IRQHandler
.Lh_USIC0_3:     .long USIC0_3_IRQHandler
.Lh_USIC0_4:     .long USIC0_4_IRQHandler
.Lh_USIC0_5:     .long USIC0_5_IRQHandler
.Lh_VADC0_C0_0:  .long VADC0_C0_0_IRQHandler
.Lh_VADC0_C0_1:  .long VADC0_C0_1_IRQHandler
.Lh_CCU40_0:     .long CCU40_0_IRQHandler
.Lh_CCU40_1:     .long CCU40_1_IRQHandler
.Lh_CCU40_2:     .long CCU40_2_IRQHandler
.Lh_CCU40_3:     .long CCU40_3_IRQHandler
    .size __Veneers, . - __Veneers

    .end
