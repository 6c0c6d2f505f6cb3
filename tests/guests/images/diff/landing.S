@ Where SysTick lands: 3000 entries from Thread mode running a loop of 33
@ instructions, each entry's stacked return address counted per
@ instruction of the loop.  The reload value changes between entries
@ (xorshift, 200 to 455), so that the moments the exception falls due are
@ spread over the loop: a core that takes it at the first instruction
@ boundary after that moment returns to every instruction of the loop
@ (where each instruction's share follows its cycles), one that takes it
@ only where a translated block starts returns to the loop's first
@ instruction alone.  After the last entry the handler makes the frame
@ return to `out` instead.
@
@ Slots:
@   0-32  1 where some entry returned to that instruction of the loop
@   33    entries that returned anywhere else (0)
@   34    entries (3000)
@   64-96 entries per instruction of the loop: a count of each machine's
@         own timing (the board counts cycles, QEMU instructions), not
@         compared
        .syntax unified
        .cpu cortex-m0
        .thumb
#include "guest.h"

#define VAR_ENTRIES     (VARS + 0x10)
#define VAR_SEED        (VARS + 0x14)
#define LOOP_INSNS      33
#define ENTRIES         3000
#define COUNTS          (SLOTS + 4 * 64)

        .text
        .thumb_func
        .global main
main:   ldr     r0, =VAR_SEED
        ldr     r1, =0x2545F491
        str     r1, [r0]
        ldr     r0, =SYST_RVR
        movs    r1, #200
        str     r1, [r0]
        ldr     r0, =SYST_CVR
        str     r1, [r0]
        ldr     r0, =SYST_CSR
        movs    r1, #7                          @ ENABLE, TICKINT, CLKSOURCE
        movs    r7, #0                          @ the pass count: 2^32 passes
        str     r1, [r0]
        b       loop

        .align  2
loop:   adds    r0, r0, #1                      @ 31 single-cycle instructions,
        adds    r1, r1, #2                      @ then the count and the branch
        adds    r2, r2, #3
        adds    r3, r3, #4
        adds    r4, r4, #5
        adds    r5, r5, #6
        adds    r6, r6, #7
        eors    r0, r1
        eors    r1, r2
        eors    r2, r3
        eors    r3, r4
        eors    r4, r5
        eors    r5, r6
        eors    r6, r0
        subs    r0, r0, #1
        subs    r1, r1, #2
        subs    r2, r2, #3
        subs    r3, r3, #4
        subs    r4, r4, #5
        subs    r5, r5, #6
        subs    r6, r6, #7
        orrs    r0, r2
        ands    r1, r3
        orrs    r2, r4
        ands    r3, r5
        orrs    r4, r6
        ands    r5, r0
        mvns    r6, r6
        adds    r0, r0, r1
        adds    r2, r2, r3
        adds    r4, r4, r5
        subs    r7, r7, #1
        bne     loop
loop_end:

        @ The last entry returned here: SysTick off, the hit flags.
out:    ldr     r0, =SYST_CSR
        movs    r1, #4
        str     r1, [r0]
        ldr     r0, =SCB_ICSR
        ldr     r1, =ICSR_PENDSTCLR
        str     r1, [r0]
        ldr     r0, =COUNTS
        ldr     r1, =SLOTS
        movs    r2, #0
1:      ldr     r3, [r0, r2]
        cmp     r3, #0
        beq     2f
        movs    r3, #1
2:      str     r3, [r1, r2]
        adds    r2, r2, #4
        cmp     r2, #4 * LOOP_INSNS
        blo     1b
        ldr     r0, =VAR_ENTRIES
        ldr     r0, [r0]
        REC     34, r0
        b       done
        .ltorg

        @ Counts the entry where it returns to, sets the next reload value;
        @ after the last entry the frame returns to `out`.
        .thumb_func
        .global h_systick
h_systick:
        mrs     r0, msp                         @ the frame (Thread mode ran on MSP)
        ldr     r1, [r0, #24]                   @ its return address
        ldr     r2, =loop
        subs    r1, r1, r2
        lsrs    r1, r1, #1                      @ the instruction: all are 16-bit
        cmp     r1, #LOOP_INSNS
        bhs     3f
        lsls    r1, r1, #2
        ldr     r2, =COUNTS
        b       4f
3:      movs    r1, #0
        ldr     r2, =SLOTS + 4 * 33
4:      ldr     r3, [r2, r1]
        adds    r3, r3, #1
        str     r3, [r2, r1]
        ldr     r2, =VAR_ENTRIES
        ldr     r3, [r2]
        adds    r3, r3, #1
        str     r3, [r2]
        ldr     r1, =ENTRIES
        cmp     r3, r1
        blo     5f
        ldr     r1, =out
        movs    r2, #1
        bics    r1, r2
        str     r1, [r0, #24]
5:      ldr     r2, =VAR_SEED                   @ xorshift32
        ldr     r3, [r2]
        lsls    r1, r3, #13
        eors    r3, r1
        lsrs    r1, r3, #17
        eors    r3, r1
        lsls    r1, r3, #5
        eors    r3, r1
        str     r3, [r2]
        lsrs    r3, r3, #24                     @ 200 + 0..255
        adds    r3, r3, #200
        ldr     r2, =SYST_RVR
        str     r3, [r2]
        bx      lr
        .ltorg
