/*
 * Clock configuration: MCLK 32 MHz (IDIV 1, FDIV 0), PCLK 64 MHz, RTC from
 * DCO2.
 */
#ifndef CLOCK_VEK1_CONF_H
#define CLOCK_VEK1_CONF_H

#include "CLOCK_VEK1/clock_vek1.h"

extern const VEK_SCU_CLOCK_CONFIG_t CLOCK_VEK1_0_CONFIG;
extern CLOCK_VEK1_t CLOCK_VEK1_0;

#endif /* CLOCK_VEK1_CONF_H */
