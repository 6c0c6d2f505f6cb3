@ The two stack pointers, CONTROL and PRIMASK as the core's accessors show
@ them.
@
@ reset installs the SVCall veneer (11) and waits at `ready`.  to_svc makes
@ an SVC and waits at `after_svc`; the handler stops at `in_svc` (the test
@ puts a breakpoint there) and returns.  sum2(a, b) = a + b, using the
@ stack.
        .syntax unified
        .cpu cortex-m0
        .thumb
        .include "m0.inc"

        VECTORS reset

        .thumb_func
reset:  VENEER  11, svcall
        .global ready
ready:  b       ready

        .global to_svc
        .thumb_func
to_svc: svc     #0
        .global after_svc
after_svc:
        b       after_svc

        .thumb_func
svcall: nop
        .global in_svc
in_svc: nop
        bx      lr

        .global sum2
        .thumb_func
sum2:   push    {r4, lr}
        adds    r4, r0, r1
        mov     r0, r4
        pop     {r4, pc}
        .ltorg
