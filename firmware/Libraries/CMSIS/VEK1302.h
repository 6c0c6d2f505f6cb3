/*
 * VEK1302 device header: exception and interrupt numbers, the register
 * blocks of the peripherals the firmware drives and their base addresses.
 *
 * Memory: flash image from 0x10001000, 16 KB of RAM at 0x20000000.
 * Exceptions enter through RAM veneers at 0x20000000 + 4 * number.
 */
#ifndef VEK1302_H
#define VEK1302_H

#include <cstddef>
#include <cstdint>

/* Exception (negative) and device interrupt numbers. */
enum IRQn_Type : int8_t {
  Reset_IRQn = -15,
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  SVCall_IRQn = -5,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  SCU_0_IRQn = 0,
  SCU_1_IRQn = 1,
  SCU_2_IRQn = 2,
  ERU0_0_IRQn = 3,
  ERU0_1_IRQn = 4,
  ERU0_2_IRQn = 5,
  ERU0_3_IRQn = 6,
  USIC0_0_IRQn = 9,
  USIC0_1_IRQn = 10,
  USIC0_2_IRQn = 11,
  USIC0_3_IRQn = 12,
  USIC0_4_IRQn = 13,
  USIC0_5_IRQn = 14,
  VADC0_C0_0_IRQn = 15,
  VADC0_C0_1_IRQn = 16,
  CCU40_0_IRQn = 21,
  CCU40_1_IRQn = 22,
  CCU40_2_IRQn = 23,
  CCU40_3_IRQn = 24,
};

#define __NVIC_PRIO_BITS 2U

#include "core_cm0.h"
#include "system_VEK1302.h"

/* ---------------------------------------------------------------------
 * System control unit
 * ------------------------------------------------------------------- */

/* General block: only the write protection is used. */
struct SCU_GENERAL_TypeDef {
  volatile const uint32_t RESERVED0[9]; /* 0x00..0x20 */
  volatile uint32_t PASSWD;             /* 0x24 write protection of the clock registers */
};
static_assert(offsetof(SCU_GENERAL_TypeDef, PASSWD) == 0x24);

/* Access codes for PASSWD: open and close the protected clock bits. */
#define SCU_GENERAL_PASSWD_UNLOCK 0xC0UL
#define SCU_GENERAL_PASSWD_LOCK 0xC3UL
/* PASSWD bit 2 reads 1 while the protected bits are still closed. */
#define SCU_GENERAL_PASSWD_PROTECTED_Msk 0x4UL

/* Clock block. */
struct SCU_CLK_TypeDef {
  volatile uint32_t CLKCR;           /* 0x00 dividers, clock selects, settle flag */
  volatile uint32_t PWRSVCR;         /* 0x04 */
  volatile const uint32_t CGATSTAT0; /* 0x08 gating status */
  volatile uint32_t CGATSET0;        /* 0x0C gate */
  volatile uint32_t CGATCLR0;        /* 0x10 ungate: a 1 opens a peripheral clock */
  volatile uint32_t OSCCSR;          /* 0x14 */
};
static_assert(offsetof(SCU_CLK_TypeDef, CLKCR) == 0x00);
static_assert(offsetof(SCU_CLK_TypeDef, PWRSVCR) == 0x04);
static_assert(offsetof(SCU_CLK_TypeDef, CGATSTAT0) == 0x08);
static_assert(offsetof(SCU_CLK_TypeDef, CGATSET0) == 0x0C);
static_assert(offsetof(SCU_CLK_TypeDef, CGATCLR0) == 0x10);
static_assert(offsetof(SCU_CLK_TypeDef, OSCCSR) == 0x14);

/* CLKCR fields. */
#define SCU_CLK_CLKCR_FDIV_Pos 0U
#define SCU_CLK_CLKCR_FDIV_Msk 0x000000FFUL
#define SCU_CLK_CLKCR_IDIV_Pos 8U
#define SCU_CLK_CLKCR_IDIV_Msk 0x0000FF00UL
#define SCU_CLK_CLKCR_PCLKSEL_Pos 16U
#define SCU_CLK_CLKCR_PCLKSEL_Msk 0x00010000UL
#define SCU_CLK_CLKCR_RTCCLKSEL_Pos 17U
#define SCU_CLK_CLKCR_RTCCLKSEL_Msk 0x000E0000UL
#define SCU_CLK_CLKCR_ADJUST_Pos 20U
#define SCU_CLK_CLKCR_ADJUST_Msk 0x3FF00000UL
#define SCU_CLK_CLKCR_SETTLE_Pos 30U
#define SCU_CLK_CLKCR_SETTLE_Msk 0x40000000UL

/* ---------------------------------------------------------------------
 * Ports
 * ------------------------------------------------------------------- */

struct PORT_TypeDef {
  volatile uint32_t OUT;                /* 0x00 output latch */
  volatile uint32_t OMR;                /* 0x04 set (bit n) / reset (bit n + 16) */
  volatile const uint32_t RESERVED0[2]; /* 0x08 */
  volatile uint32_t IOCR[4];            /* 0x10 pin mode, one byte per pin */
  volatile const uint32_t RESERVED1;    /* 0x20 */
  volatile const uint32_t IN;           /* 0x24 pin levels */
  volatile const uint32_t RESERVED2[6]; /* 0x28 */
  volatile uint32_t PHCR[2];            /* 0x40 hysteresis, 4 bits per pin */
  volatile const uint32_t RESERVED3[6]; /* 0x48 */
  volatile uint32_t PDISC;              /* 0x60 digital input disable */
  volatile const uint32_t RESERVED4[3]; /* 0x64 */
  volatile uint32_t PPS;                /* 0x70 */
  volatile uint32_t HWSEL;              /* 0x74 hardware control, 2 bits per pin */
};
static_assert(offsetof(PORT_TypeDef, OUT) == 0x00);
static_assert(offsetof(PORT_TypeDef, OMR) == 0x04);
static_assert(offsetof(PORT_TypeDef, IOCR) == 0x10);
static_assert(offsetof(PORT_TypeDef, IN) == 0x24);
static_assert(offsetof(PORT_TypeDef, PHCR) == 0x40);
static_assert(offsetof(PORT_TypeDef, PDISC) == 0x60);
static_assert(offsetof(PORT_TypeDef, PPS) == 0x70);
static_assert(offsetof(PORT_TypeDef, HWSEL) == 0x74);

/* ---------------------------------------------------------------------
 * Universal serial interface (USIC)
 * ------------------------------------------------------------------- */

/* Module registers: one identification word at channel 0 offset 0x008. */
struct USIC_GLOBAL_TypeDef {
  volatile const uint32_t ID;
};

/* One channel, 0x200 bytes. */
struct USIC_CH_TypeDef {
  volatile const uint32_t RESERVED0; /* 0x000 */
  volatile const uint32_t CCFG;      /* 0x004 channel configuration */
  volatile const uint32_t RESERVED1; /* 0x008 */
  volatile uint32_t KSCFG;           /* 0x00C kernel state configuration */
  volatile uint32_t FDR;             /* 0x010 fractional divider */
  volatile uint32_t BRG;             /* 0x014 baud-rate generator */
  volatile uint32_t INPR;            /* 0x018 interrupt node pointers */
  volatile uint32_t DXCR[6];         /* 0x01C input stages DX0..DX5 */
  volatile uint32_t SCTR;            /* 0x034 shift control */
  volatile uint32_t TCSR;            /* 0x038 transmit control and status */
  union {                            /* 0x03C protocol control */
    volatile uint32_t PCR;
    volatile uint32_t PCR_ASCMode;
    volatile uint32_t PCR_SSCMode;
    volatile uint32_t PCR_IICMode;
    volatile uint32_t PCR_IISMode;
  };
  volatile uint32_t CCR;  /* 0x040 channel control */
  volatile uint32_t CMTR; /* 0x044 */
  union {                 /* 0x048 protocol status */
    volatile uint32_t PSR;
    volatile uint32_t PSR_ASCMode;
    volatile uint32_t PSR_SSCMode;
    volatile uint32_t PSR_IICMode;
    volatile uint32_t PSR_IISMode;
  };
  volatile uint32_t PSCR;                /* 0x04C protocol status clear */
  volatile const uint32_t RBUFSR;        /* 0x050 receive buffer status */
  volatile const uint32_t RBUF;          /* 0x054 receive buffer */
  volatile const uint32_t RBUFD;         /* 0x058 */
  volatile const uint32_t RBUF0;         /* 0x05C */
  volatile const uint32_t RBUF1;         /* 0x060 */
  volatile const uint32_t RBUF01SR;      /* 0x064 */
  volatile uint32_t FMR;                 /* 0x068 */
  volatile const uint32_t RESERVED2[5];  /* 0x06C */
  volatile uint32_t TBUF[32];            /* 0x080 transmit buffer */
  volatile uint32_t BYP;                 /* 0x100 */
  volatile uint32_t BYPCR;               /* 0x104 */
  volatile uint32_t TBCTR;               /* 0x108 transmit FIFO control */
  volatile uint32_t RBCTR;               /* 0x10C receive FIFO control */
  volatile const uint32_t TRBPTR;        /* 0x110 FIFO pointers */
  volatile uint32_t TRBSR;               /* 0x114 FIFO status */
  volatile uint32_t TRBSCR;              /* 0x118 FIFO status clear / flush */
  volatile const uint32_t OUTR;          /* 0x11C receive FIFO output */
  volatile const uint32_t OUTDR;         /* 0x120 */
  volatile const uint32_t RESERVED3[23]; /* 0x124 */
  volatile uint32_t IN[32];              /* 0x180 transmit FIFO input */
};
static_assert(offsetof(USIC_CH_TypeDef, CCFG) == 0x004);
static_assert(offsetof(USIC_CH_TypeDef, KSCFG) == 0x00C);
static_assert(offsetof(USIC_CH_TypeDef, FDR) == 0x010);
static_assert(offsetof(USIC_CH_TypeDef, BRG) == 0x014);
static_assert(offsetof(USIC_CH_TypeDef, INPR) == 0x018);
static_assert(offsetof(USIC_CH_TypeDef, DXCR) == 0x01C);
static_assert(offsetof(USIC_CH_TypeDef, SCTR) == 0x034);
static_assert(offsetof(USIC_CH_TypeDef, TCSR) == 0x038);
static_assert(offsetof(USIC_CH_TypeDef, PCR) == 0x03C);
static_assert(offsetof(USIC_CH_TypeDef, PCR_SSCMode) == 0x03C);
static_assert(offsetof(USIC_CH_TypeDef, CCR) == 0x040);
static_assert(offsetof(USIC_CH_TypeDef, CMTR) == 0x044);
static_assert(offsetof(USIC_CH_TypeDef, PSR) == 0x048);
static_assert(offsetof(USIC_CH_TypeDef, PSCR) == 0x04C);
static_assert(offsetof(USIC_CH_TypeDef, RBUFSR) == 0x050);
static_assert(offsetof(USIC_CH_TypeDef, RBUF) == 0x054);
static_assert(offsetof(USIC_CH_TypeDef, RBUF01SR) == 0x064);
static_assert(offsetof(USIC_CH_TypeDef, FMR) == 0x068);
static_assert(offsetof(USIC_CH_TypeDef, TBUF) == 0x080);
static_assert(offsetof(USIC_CH_TypeDef, BYP) == 0x100);
static_assert(offsetof(USIC_CH_TypeDef, BYPCR) == 0x104);
static_assert(offsetof(USIC_CH_TypeDef, TBCTR) == 0x108);
static_assert(offsetof(USIC_CH_TypeDef, RBCTR) == 0x10C);
static_assert(offsetof(USIC_CH_TypeDef, TRBPTR) == 0x110);
static_assert(offsetof(USIC_CH_TypeDef, TRBSR) == 0x114);
static_assert(offsetof(USIC_CH_TypeDef, TRBSCR) == 0x118);
static_assert(offsetof(USIC_CH_TypeDef, OUTR) == 0x11C);
static_assert(offsetof(USIC_CH_TypeDef, OUTDR) == 0x120);
static_assert(offsetof(USIC_CH_TypeDef, IN) == 0x180);
static_assert(sizeof(USIC_CH_TypeDef) == 0x200);

/* ---------------------------------------------------------------------
 * Capture/compare unit 4
 * ------------------------------------------------------------------- */

struct CCU4_GLOBAL_TypeDef {
  volatile uint32_t GCTRL;               /* 0x00 global control */
  volatile const uint32_t GSTAT;         /* 0x04 */
  volatile uint32_t GIDLS;               /* 0x08 idle set */
  volatile uint32_t GIDLC;               /* 0x0C idle clear */
  volatile uint32_t GCSS;                /* 0x10 shadow transfer set */
  volatile uint32_t GCSC;                /* 0x14 shadow transfer clear */
  volatile const uint32_t GCST;          /* 0x18 shadow transfer status */
  volatile const uint32_t RESERVED0[25]; /* 0x1C..0x7F */
  volatile const uint32_t MIDR;          /* 0x80 module identification */
};
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GCTRL) == 0x00);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GSTAT) == 0x04);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GIDLS) == 0x08);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GIDLC) == 0x0C);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GCSS) == 0x10);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GCSC) == 0x14);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, GCST) == 0x18);
static_assert(offsetof(CCU4_GLOBAL_TypeDef, MIDR) == 0x80);

struct CCU4_CC4_TypeDef {
  volatile uint32_t INS;                 /* 0x00 input selection */
  volatile uint32_t CMC;                 /* 0x04 connection matrix control */
  volatile const uint32_t TCST;          /* 0x08 timer status */
  volatile uint32_t TCSET;               /* 0x0C timer run set */
  volatile uint32_t TCCLR;               /* 0x10 timer run clear */
  volatile uint32_t TC;                  /* 0x14 timer control */
  volatile uint32_t PSL;                 /* 0x18 passive level */
  volatile const uint32_t DIT;           /* 0x1C dither */
  volatile uint32_t DITS;                /* 0x20 dither shadow */
  volatile uint32_t PSC;                 /* 0x24 prescaler */
  volatile uint32_t FPC;                 /* 0x28 floating prescaler compare */
  volatile uint32_t FPCS;                /* 0x2C floating prescaler shadow */
  volatile const uint32_t PR;            /* 0x30 period */
  volatile uint32_t PRS;                 /* 0x34 period shadow */
  volatile const uint32_t CR;            /* 0x38 compare */
  volatile uint32_t CRS;                 /* 0x3C compare shadow */
  volatile const uint32_t RESERVED0[12]; /* 0x40..0x6F */
  volatile uint32_t TIMER;               /* 0x70 timer value */
  volatile const uint32_t CV[4];         /* 0x74 capture values */
  volatile const uint32_t RESERVED1[7];  /* 0x84..0x9F */
  volatile const uint32_t INTS;          /* 0xA0 interrupt status */
  volatile uint32_t INTE;                /* 0xA4 interrupt enable */
  volatile uint32_t SRS;                 /* 0xA8 service request selection */
  volatile uint32_t SWS;                 /* 0xAC */
  volatile uint32_t SWR;                 /* 0xB0 */
  volatile const uint32_t RESERVED2;     /* 0xB4 */
  volatile const uint32_t ECRD0;         /* 0xB8 */
  volatile const uint32_t ECRD1;         /* 0xBC */
};
static_assert(offsetof(CCU4_CC4_TypeDef, CMC) == 0x04);
static_assert(offsetof(CCU4_CC4_TypeDef, TCST) == 0x08);
static_assert(offsetof(CCU4_CC4_TypeDef, TCSET) == 0x0C);
static_assert(offsetof(CCU4_CC4_TypeDef, TCCLR) == 0x10);
static_assert(offsetof(CCU4_CC4_TypeDef, TC) == 0x14);
static_assert(offsetof(CCU4_CC4_TypeDef, PSL) == 0x18);
static_assert(offsetof(CCU4_CC4_TypeDef, DIT) == 0x1C);
static_assert(offsetof(CCU4_CC4_TypeDef, DITS) == 0x20);
static_assert(offsetof(CCU4_CC4_TypeDef, PSC) == 0x24);
static_assert(offsetof(CCU4_CC4_TypeDef, FPC) == 0x28);
static_assert(offsetof(CCU4_CC4_TypeDef, FPCS) == 0x2C);
static_assert(offsetof(CCU4_CC4_TypeDef, PR) == 0x30);
static_assert(offsetof(CCU4_CC4_TypeDef, PRS) == 0x34);
static_assert(offsetof(CCU4_CC4_TypeDef, CR) == 0x38);
static_assert(offsetof(CCU4_CC4_TypeDef, CRS) == 0x3C);
static_assert(offsetof(CCU4_CC4_TypeDef, TIMER) == 0x70);
static_assert(offsetof(CCU4_CC4_TypeDef, CV) == 0x74);
static_assert(offsetof(CCU4_CC4_TypeDef, INTS) == 0xA0);
static_assert(offsetof(CCU4_CC4_TypeDef, INTE) == 0xA4);
static_assert(offsetof(CCU4_CC4_TypeDef, SRS) == 0xA8);
static_assert(offsetof(CCU4_CC4_TypeDef, SWS) == 0xAC);
static_assert(offsetof(CCU4_CC4_TypeDef, SWR) == 0xB0);
static_assert(offsetof(CCU4_CC4_TypeDef, ECRD0) == 0xB8);
static_assert(offsetof(CCU4_CC4_TypeDef, ECRD1) == 0xBC);
static_assert(sizeof(CCU4_CC4_TypeDef) == 0xC0);

/* ---------------------------------------------------------------------
 * Base addresses and block pointers
 * ------------------------------------------------------------------- */

#define SCU_GENERAL_BASE 0x40010000UL
#define SCU_CLK_BASE 0x40010300UL
#define PORT0_BASE 0x40040000UL
#define PORT1_BASE 0x40040100UL
#define PORT2_BASE 0x40040200UL
#define USIC0_BASE 0x48000008UL
#define USIC0_CH0_BASE 0x48000000UL
#define USIC0_CH1_BASE 0x48000200UL
#define CCU40_BASE 0x48040000UL
#define CCU40_CC40_BASE 0x48040100UL
#define CCU40_CC41_BASE 0x48040200UL
#define CCU40_CC42_BASE 0x48040300UL
#define CCU40_CC43_BASE 0x48040400UL

#define SCU_GENERAL ((SCU_GENERAL_TypeDef *)SCU_GENERAL_BASE)
#define SCU_CLK ((SCU_CLK_TypeDef *)SCU_CLK_BASE)
#define PORT0 ((PORT_TypeDef *)PORT0_BASE)
#define PORT1 ((PORT_TypeDef *)PORT1_BASE)
#define PORT2 ((PORT_TypeDef *)PORT2_BASE)
#define USIC0 ((USIC_GLOBAL_TypeDef *)USIC0_BASE)
#define USIC0_CH0 ((USIC_CH_TypeDef *)USIC0_CH0_BASE)
#define USIC0_CH1 ((USIC_CH_TypeDef *)USIC0_CH1_BASE)
#define CCU40 ((CCU4_GLOBAL_TypeDef *)CCU40_BASE)
#define CCU40_CC40 ((CCU4_CC4_TypeDef *)CCU40_CC40_BASE)
#define CCU40_CC41 ((CCU4_CC4_TypeDef *)CCU40_CC41_BASE)
#define CCU40_CC42 ((CCU4_CC4_TypeDef *)CCU40_CC42_BASE)
#define CCU40_CC43 ((CCU4_CC4_TypeDef *)CCU40_CC43_BASE)

#endif /* VEK1302_H */
