@ Memory of the differential guests (both targets), and the macros they
@ record with.
@
@   0x20000000  the board's veneer slots, 4 bytes per exception
@   0x20000100  the board's veneer handler table
@   0x20000200  guest variables (VARS), 256 bytes
@   0x20001000  process stacks, up to 0x20003000
@   0x20003000  256 result slots: what the guest saw, compared slot by slot
@   0x20003400  QEMU's semihosting argument block
@   0x20004000  main stack top
#define RAM_BASE        0x20000000
#define VENEER_TABLE    0x20000100
#define VARS            0x20000200
#define SLOTS           0x20003000
#define SEMI_BLOCK      0x20003400
#define STACK_TOP       0x20004000
#define END_MARK        0x0D0E0D0E

#ifdef BOARD
#define CORE_HZ         8000000                 /* the reset clock */
#else
#define CORE_HZ         16000000
#endif

#define SYST_CSR        0xE000E010
#define SYST_RVR        0xE000E014
#define SYST_CVR        0xE000E018
#define SYST_CALIB      0xE000E01C
#define NVIC_ISER       0xE000E100
#define NVIC_ICER       0xE000E180
#define NVIC_ISPR       0xE000E200
#define NVIC_ICPR       0xE000E280
#define NVIC_IPR5       0xE000E414              /* device interrupts 20-23 */
#define SCB_CPUID       0xE000ED00
#define SCB_ICSR        0xE000ED04
#define SCB_SCR         0xE000ED10
#define SCB_CCR         0xE000ED14
#define SCB_SHPR2       0xE000ED1C
#define SCB_SHPR3       0xE000ED20
#define ICSR_PENDSVSET  0x10000000
#define ICSR_PENDSTSET  0x04000000
#define ICSR_PENDSTCLR  0x02000000
#define IRQ20_BIT       0x00100000

@ Slot k <- register (clobbers r3; never record r3 itself).
        .macro  REC k, reg
        ldr     r3, =SLOTS + 4 * (\k)
        str     \reg, [r3]
        .endm
