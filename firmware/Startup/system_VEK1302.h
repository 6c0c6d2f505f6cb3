/*
 * System file: core clock variable and the start-up hooks.
 */
#ifndef SYSTEM_VEK1302_H
#define SYSTEM_VEK1302_H

#include <cstdint>

extern "C" {

/* Main clock MCLK in Hz; kept in the last RAM word, outside cleared data. */
extern uint32_t SystemCoreClock;

/* Called by Reset_Handler before data initialisation. */
void SystemInit(void);
/* Core set-up hook; does nothing by default. */
void SystemCoreSetup(void);
/* Clock set-up hook; the board's clock configuration replaces the default. */
void SystemCoreClockSetup(void);
/* Recompute SystemCoreClock from the dividers in CLKCR. */
void SystemCoreClockUpdate(void);
}

#endif /* SYSTEM_VEK1302_H */
