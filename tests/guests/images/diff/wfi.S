@ WFI: an interrupt masked by PRIMASK wakes the core without being taken;
@ SysTick wakes it and is taken; SCR keeps its three bits.
@
@ Slots:
@   0 IRQ 20 handler runs after WFI with it pending under PRIMASK (0)
@   1 ... after CPSIE (1)
@   2 SysTick handler runs before WFI (0)   3 ... after it (1)
@   4 SCR after writing SEVONPEND, SLEEPDEEP and SLEEPONEXIT, and 0 again
@   5 SCR after writing 0
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define VAR_IRQ20       (VARS + 0x10)
#define VAR_TICKS       (VARS + 0x14)

        .text
        .thumb_func
        .global main
main:   ldr     r0, =NVIC_ISER
        ldr     r1, =IRQ20_BIT
        str     r1, [r0]
        cpsid   i
        ldr     r0, =NVIC_ISPR
        str     r1, [r0]
        wfi
        ldr     r0, =VAR_IRQ20
        ldr     r0, [r0]
        REC     0, r0
        cpsie   i
        ldr     r0, =VAR_IRQ20
        ldr     r0, [r0]
        REC     1, r0

        ldr     r0, =VAR_TICKS
        ldr     r0, [r0]
        REC     2, r0
        ldr     r0, =SYST_RVR
        ldr     r1, =2000
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7
        str     r1, [r0]
        wfi
        ldr     r0, =VAR_TICKS
        ldr     r0, [r0]
        REC     3, r0
        ldr     r0, =SYST_CSR
        movs    r1, #4
        str     r1, [r0]

        ldr     r0, =SCB_SCR
        movs    r1, #0x16
        str     r1, [r0]
        ldr     r1, [r0]
        REC     4, r1
        movs    r1, #0
        str     r1, [r0]
        ldr     r1, [r0]
        REC     5, r1
        b       done
        .ltorg

        .thumb_func
        .global h_irq20
h_irq20:
        ldr     r0, =VAR_IRQ20
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        bx      lr

        .thumb_func
        .global h_systick
h_systick:
        ldr     r0, =VAR_TICKS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        bx      lr
        .ltorg
