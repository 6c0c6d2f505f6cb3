/*
 * Clock configuration and the clock set-up run from SystemInit during
 * reset. The record lives in flash: it is read before RAM is initialised.
 *
 * MCLK = 32 MHz / (IDIV 1 + FDIV 0 / 256) = 32 MHz; PCLK = 2 x MCLK = 64 MHz.
 */
#include "CLOCK_VEK1/clock_vek1_conf.h"

constexpr VEK_SCU_CLOCK_CONFIG_t CLOCK_VEK1_0_CONFIG = {
    .fdiv = 0U,
    .idiv = 1U,
    .pclk_src = VEK_SCU_CLOCK_PCLKSRC_DOUBLE_MCLK,
    .rtc_src = VEK_SCU_CLOCK_RTCCLKSRC_DCO2,
};

/* Zero-initialised: false when main starts. */
constinit CLOCK_VEK1_t CLOCK_VEK1_0 = {.init_status = false};

extern "C" void SystemCoreClockSetup(void) { VEK_SCU_CLOCK_Init(&CLOCK_VEK1_0_CONFIG); }
