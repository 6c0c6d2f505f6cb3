@ A console guest with a command hidden behind a rare byte sequence, for
@ the coverage-guided fuzzer.  It sets up the console UART (channel 1 of
@ USIC0, 115200 baud 8N1 at the reset clock of 8 MHz: 8 MHz x 236 / 1024
@ / 16 quanta = 115234 bit/s), prints a banner ending in the prompt '>',
@ echoes every byte it receives (a line end as "\r\n>") and watches for
@ the bytes 0x1B 'Z' 0x07 in a row.  Each byte of the sequence met in its
@ turn takes a branch of its own, so that a fuzzer that follows coverage
@ can find them one after the other; the third runs hidden_command, which
@ ends in an undefined instruction: the HardFault says the fuzzer got there.
        .syntax unified
        .thumb
        .include "m0.inc"

        .equ    SCU_PASSWD,   0x40010024
        .equ    SCU_CGATCLR0, 0x40010310
        .equ    GATE_USIC0,   1 << 3
        .equ    P1_IOCR0,     0x40040110
        .equ    P1_2_ALT7,    (0x80 | (7 << 3)) << 16    @ P1.2: push-pull, the UART's data out
        .equ    USIC0_CH1,    0x48000200
        .equ    KSCFG,  0x00C
        .equ    FDR,    0x010
        .equ    BRG,    0x014
        .equ    SCTR,   0x034
        .equ    TCSR,   0x038
        .equ    PCR,    0x03C
        .equ    CCR,    0x040
        .equ    PSCR,   0x04C
        .equ    TBCTR,  0x108 - 0x100                    @ from r5 = the channel + 0x100
        .equ    RBCTR,  0x10C - 0x100
        .equ    TRBSR,  0x114 - 0x100
        .equ    OUTR,   0x11C - 0x100
        .equ    REMPTY, 1 << 3
        .equ    TFULL,  1 << 12
        .equ    STATE,  0x20000200                       @ how much of the sequence came

        VECTORS reset

        .thumb_func
reset:  VENEER  3, stuck                    @ HardFault: its endless loop
        ldr     r0, =SCU_PASSWD
        movs    r1, #0xC0                   @ open the protected registers
        str     r1, [r0]
        ldr     r0, =SCU_CGATCLR0
        movs    r1, #GATE_USIC0
        str     r1, [r0]
        ldr     r0, =P1_IOCR0
        ldr     r1, =P1_2_ALT7
        str     r1, [r0]
        ldr     r4, =USIC0_CH1
        ldr     r5, =USIC0_CH1 + 0x100
        ldr     r6, =USIC0_CH1 + 0x180      @ IN[0], the transmit FIFO's input
        movs    r1, #3                      @ module on
        str     r1, [r4, #KSCFG]
        ldr     r1, =0x8000 | 236           @ fractional divider
        str     r1, [r4, #FDR]
        ldr     r1, =15 << 10               @ 16 quanta a bit, no pre-divider
        str     r1, [r4, #BRG]
        ldr     r1, =(9 << 8) | 1           @ sample at quantum 9, majority of three
        str     r1, [r4, #PCR]
        ldr     r1, =0x07070102             @ 8-bit words and frames, LSB first, idle high
        str     r1, [r4, #SCTR]
        ldr     r1, =0x500                  @ send each word once when valid
        str     r1, [r4, #TCSR]
        movs    r1, #0
        mvns    r1, r1
        str     r1, [r4, #PSCR]
        ldr     r1, =0x03000128             @ transmit FIFO: 8 entries at 40, limit 1
        str     r1, [r5, #TBCTR]
        ldr     r1, =0x13000720             @ receive FIFO: 8 entries at 32, limit 7
        str     r1, [r5, #RBCTR]
        movs    r1, #2                      @ UART mode
        str     r1, [r4, #CCR]
        ldr     r7, =STATE
        movs    r1, #0
        str     r1, [r7]
        ldr     r0, =banner
        bl      puts

loop:   bl      getc
        cmp     r0, #13
        beq     eol
        cmp     r0, #10
        beq     eol
        bl      putc
        ldr     r1, [r7]
        cmp     r1, #1
        beq     second
        cmp     r1, #2
        beq     third
first:  cmp     r0, #0x1B
        bne     miss
        movs    r1, #1
        b       keep
second: cmp     r0, #'Z'
        bne     miss
        movs    r1, #2
        b       keep
third:  cmp     r0, #0x07
        beq     hidden_command
miss:   movs    r1, #0
keep:   str     r1, [r7]
        b       loop
eol:    ldr     r0, =prompt
        bl      puts
        movs    r1, #0
        str     r1, [r7]
        b       loop

        .global hidden_command
        .thumb_func
hidden_command:
        ldr     r0, =found
        bl      puts
        .short  0xDE00                      @ udf #0

@ r0: the next byte received (waits for it).
        .thumb_func
getc:   ldr     r1, [r5, #TRBSR]
        movs    r2, #REMPTY
        tst     r1, r2
        bne     getc
        ldr     r0, [r5, #OUTR]
        uxtb    r0, r0
        bx      lr

@ Sends the byte in r0 once the transmit FIFO has room.  Uses r1, r2.
        .thumb_func
putc:   ldr     r1, [r5, #TRBSR]
        ldr     r2, =TFULL
        tst     r1, r2
        bne     putc
        str     r0, [r6]
        bx      lr

@ Sends the zero-terminated string at r0.
        .thumb_func
puts:   push    {r3, lr}
        mov     r3, r0
1:      ldrb    r0, [r3]
        cmp     r0, #0
        beq     2f
        bl      putc
        adds    r3, #1
        b       1b
2:      pop     {r3, pc}

        .thumb_func
stuck:  b       stuck

        .ltorg
banner: .asciz  "\r\nhidden-sequence guest\r\n>"
prompt: .asciz  "\r\n>"
found:  .asciz  "hidden command\r\n"
