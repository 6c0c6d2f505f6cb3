/*
 * System file: the core clock variable and the start-up hooks.
 *
 * MCLK = 32 MHz / (IDIV + FDIV / 256), and 32 MHz undivided for IDIV 0.
 */
#include "VEK1302.h"

/* Last word of RAM: written during reset, before zero-initialised data is
 * cleared, so it must lie outside that region. */
__attribute__((section(".no_init"))) uint32_t SystemCoreClock;

extern "C" __attribute__((weak)) void SystemInit(void) {
  SystemCoreSetup();
  SystemCoreClockSetup();
}

extern "C" __attribute__((weak)) void SystemCoreSetup(void) {}

/* The board's clock configuration defines its own. */
extern "C" __attribute__((weak)) void SystemCoreClockSetup(void) {}

extern "C" __attribute__((weak)) void SystemCoreClockUpdate(void) {
  /* The dividers last read, kept in zero-initialised data. */
  static volatile uint32_t IDIV;
  static volatile uint32_t FDIV;

  const uint32_t clkcr = SCU_CLK->CLKCR;
  IDIV = (clkcr & SCU_CLK_CLKCR_IDIV_Msk) >> SCU_CLK_CLKCR_IDIV_Pos;
  FDIV = (clkcr & SCU_CLK_CLKCR_FDIV_Msk) >> SCU_CLK_CLKCR_FDIV_Pos;

  if (IDIV != 0U) {
    /* 16 MHz * 256 over the divider in 1/256 steps, truncated, doubled. */
    SystemCoreClock = (4096000000U / ((IDIV << 8U) + FDIV)) << 1U;
  } else {
    SystemCoreClock = 32000000U;
  }
}
