@ The SVCall handler most guests share: it records what the core stacked
@ for one SVC in eight slots from the slot whose address the guest put in
@ VAR_SVC_SLOTS:
@   +0 LR (EXC_RETURN)   +4 CONTROL   +8 MSP   +12 PSP
@   +16 the frame's address (PSP or MSP, as EXC_RETURN bit 2 says)
@   +20 the stacked xPSR
@   +24 the stacked return address minus VAR_SVC_RETURN (0 when it is the
@       instruction after the SVC the guest named)
@   +28 IPSR
#define VAR_SVC_SLOTS   (VARS + 0x00)
#define VAR_SVC_RETURN  (VARS + 0x04)

        .macro  SVC_CASE slot, label
        ldr     r3, =SLOTS + 4 * (\slot)
        ldr     r2, =VAR_SVC_SLOTS
        str     r3, [r2]
        ldr     r3, =\label
        ldr     r2, =VAR_SVC_RETURN
        str     r3, [r2]
        .endm

        .macro  SVC_RECORDER
        .thumb_func
        .global h_svc
h_svc:  ldr     r0, =VAR_SVC_SLOTS
        ldr     r0, [r0]
        mov     r1, lr
        str     r1, [r0, #0]
        mrs     r1, control
        str     r1, [r0, #4]
        mrs     r1, msp
        str     r1, [r0, #8]
        mrs     r2, psp
        str     r2, [r0, #12]
        mov     r3, lr
        lsls    r3, r3, #29             @ bit 2 to the sign
        bmi     1f
        mov     r2, r1                  @ the frame is on MSP
1:      str     r2, [r0, #16]
        ldr     r1, [r2, #28]
        str     r1, [r0, #20]
        ldr     r1, [r2, #24]
        ldr     r3, =VAR_SVC_RETURN
        ldr     r3, [r3]
        subs    r1, r1, r3
        str     r1, [r0, #24]
        mrs     r1, ipsr
        str     r1, [r0, #28]
        bx      lr
        .ltorg
        .endm
