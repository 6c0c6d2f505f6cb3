@ An exception return with an EXC_RETURN this core refuses, made from the
@ SVC handler; the guest that includes this defines BAD_RETURN and
@ NESTED (0: the SVC comes from Thread mode; 1: from inside PendSV).  The
@ architecture leaves what follows unpredictable: a HardFault on this core
@ and on QEMU's, with different frames, so the HardFault handler records
@ only that it ran and in which exception, and ends the guest.
@
@ Slots: 0 HardFaults   1 IPSR in the HardFault handler
@        2 SVCs seen    3 the HardFault handler reached from `bad_return`'s
@                         exception (1) rather than from anything else
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define VAR_STAGE       (VARS + 0x10)

        .text
        .thumb_func
        .global main
main:   ldr     r0, =SCB_SHPR2
        movs    r1, #0                          @ SVCall 0: above PendSV
        str     r1, [r0]
        ldr     r0, =SCB_SHPR3
        ldr     r1, =0x00C00000                 @ PendSV 0xC0
        str     r1, [r0]
#if NESTED
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSVSET
        str     r1, [r0]
        isb
#else
        svc     #0
#endif
        b       done                            @ never reached
        .ltorg

        .thumb_func
        .global h_pendsv
h_pendsv:
        svc     #0
        bx      lr

        .thumb_func
        .global h_svc
h_svc:  ldr     r0, =SLOTS + 4 * 2
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        ldr     r0, =VAR_STAGE
        movs    r1, #1
        str     r1, [r0]
        ldr     r1, =BAD_RETURN
        .global bad_return
bad_return:
        bx      r1
        .ltorg

        .thumb_func
        .global h_hardfault
h_hardfault:
        ldr     r0, =SLOTS
        ldr     r1, [r0]
        adds    r1, r1, #1
        str     r1, [r0]
        mrs     r1, ipsr
        str     r1, [r0, #4]
        ldr     r1, =VAR_STAGE
        ldr     r1, [r1]
        str     r1, [r0, #12]
        b       done
        .ltorg
