/*
 * System control unit, clock part: write protection, main clock dividers,
 * peripheral clock gating and the peripheral clock frequency.
 */
#ifndef VEK1_SCU_H
#define VEK1_SCU_H

#include "VEK1302.h"

/* PCLK source, as its CLKCR bit image. */
enum VEK_SCU_CLOCK_PCLKSRC_t : uint32_t {
  VEK_SCU_CLOCK_PCLKSRC_MCLK = 0U,
  VEK_SCU_CLOCK_PCLKSRC_DOUBLE_MCLK = 0x10000U,
};

/* Real-time clock source, as its CLKCR bit image. */
enum VEK_SCU_CLOCK_RTCCLKSRC_t : uint32_t {
  VEK_SCU_CLOCK_RTCCLKSRC_DCO2 = 0U,
  VEK_SCU_CLOCK_RTCCLKSRC_ERU_IOUT0 = 0x20000U,
  VEK_SCU_CLOCK_RTCCLKSRC_ACMP0_OUT = 0x40000U,
  VEK_SCU_CLOCK_RTCCLKSRC_ACMP1_OUT = 0x60000U,
  VEK_SCU_CLOCK_RTCCLKSRC_ACMP2_OUT = 0x80000U,
};

/* Peripheral clock gates, as CGATCLR0 bit masks. */
enum VEK_SCU_PERIPHERAL_CLOCK_t : uint16_t {
  VEK_SCU_PERIPHERAL_CLOCK_VADC = 0x0001U,
  VEK_SCU_PERIPHERAL_CLOCK_CCU40 = 0x0004U,
  VEK_SCU_PERIPHERAL_CLOCK_USIC0 = 0x0008U,
  VEK_SCU_PERIPHERAL_CLOCK_WDT = 0x0200U,
  VEK_SCU_PERIPHERAL_CLOCK_RTC = 0x0400U,
};

typedef struct VEK_SCU_CLOCK_CONFIG {
  uint8_t fdiv;                      /* fractional main clock divider */
  uint8_t idiv;                      /* integer main clock divider */
  VEK_SCU_CLOCK_PCLKSRC_t pclk_src;  /* peripheral clock source */
  VEK_SCU_CLOCK_RTCCLKSRC_t rtc_src; /* real-time clock source */
} VEK_SCU_CLOCK_CONFIG_t;
static_assert(offsetof(VEK_SCU_CLOCK_CONFIG_t, fdiv) == 0);
static_assert(offsetof(VEK_SCU_CLOCK_CONFIG_t, idiv) == 1);
static_assert(offsetof(VEK_SCU_CLOCK_CONFIG_t, pclk_src) == 4);
static_assert(offsetof(VEK_SCU_CLOCK_CONFIG_t, rtc_src) == 8);
static_assert(sizeof(VEK_SCU_CLOCK_CONFIG_t) == 12);

/* Open the protected clock bits; waits until the device reports them open. */
void VEK_SCU_UnlockProtectedBits(void);
/* Close the protected clock bits. */
void VEK_SCU_LockProtectedBits(void);

/* Select PCLK and RTC sources, then scale MCLK to the configured dividers. */
void VEK_SCU_CLOCK_Init(const VEK_SCU_CLOCK_CONFIG_t *const config);
/* Set FDIV, then move IDIV to its target in steps of at most a factor of
 * four; ends by updating SystemCoreClock. */
void VEK_SCU_CLOCK_ScaleMCLKFrequency(uint32_t idiv, uint32_t fdiv);
/* Open the clock of one peripheral. */
void VEK_SCU_CLOCK_UngatePeripheralClock(const VEK_SCU_PERIPHERAL_CLOCK_t peripheral);
/* The clock the serial channels divide: MCLK in Hz. */
uint32_t VEK_SCU_CLOCK_GetPeripheralClockFrequency(void);

#endif /* VEK1_SCU_H */
