/*
 * System control unit, clock part.
 *
 * Every write to CLKCR or CGATCLR0 is bracketed by unlocking and relocking
 * the write protection. The integer divider is moved in steps of at most a
 * factor of four so that the load on the supply changes gently; each
 * divider write sets the adjust field to all ones and waits for the settle
 * flag to drop.
 */
#include "vek_scu.h"

void VEK_SCU_UnlockProtectedBits(void) {
  SCU_GENERAL->PASSWD = SCU_GENERAL_PASSWD_UNLOCK;
  while ((SCU_GENERAL->PASSWD & SCU_GENERAL_PASSWD_PROTECTED_Msk) != 0U) {}
}

void VEK_SCU_LockProtectedBits(void) { SCU_GENERAL->PASSWD = SCU_GENERAL_PASSWD_LOCK; }

static void VEK_SCU_CLOCK_lWaitSettled(void) {
  while ((SCU_CLK->CLKCR & SCU_CLK_CLKCR_SETTLE_Msk) != 0U) {}
}

/* One divider write: IDIV replaced, adjust field all ones, rest kept. */
static void VEK_SCU_CLOCK_lWriteIDIV(const uint32_t idiv) {
  SCU_CLK->CLKCR = (SCU_CLK->CLKCR & ~(SCU_CLK_CLKCR_IDIV_Msk | SCU_CLK_CLKCR_ADJUST_Msk)) |
                   (idiv << SCU_CLK_CLKCR_IDIV_Pos) | SCU_CLK_CLKCR_ADJUST_Msk;
  VEK_SCU_CLOCK_lWaitSettled();
}

/* The clock rises: divide the divider by four until the target is within
 * a factor of four. */
static void VEK_SCU_CLOCK_lFrequencyUpScaling(uint32_t curr_idiv, const uint32_t target_idiv) {
  while ((target_idiv * 4U) < curr_idiv) {
    curr_idiv = curr_idiv / 4U;
    VEK_SCU_CLOCK_lWriteIDIV(curr_idiv);
  }
}

/* The clock falls: multiply the divider by four until the target is within
 * a factor of four. IDIV 0 runs undivided, like IDIV 1. */
static void VEK_SCU_CLOCK_lFrequencyDownScaling(uint32_t curr_idiv, const uint32_t target_idiv) {
  while ((curr_idiv * 4U) < target_idiv) {
    if (curr_idiv == 0U) {
      curr_idiv = 1U;
    }
    curr_idiv = curr_idiv * 4U;
    VEK_SCU_CLOCK_lWriteIDIV(curr_idiv);
  }
}

void VEK_SCU_CLOCK_Init(const VEK_SCU_CLOCK_CONFIG_t *const config) {
  VEK_SCU_UnlockProtectedBits();
  SCU_CLK->CLKCR = (SCU_CLK->CLKCR & ~(SCU_CLK_CLKCR_PCLKSEL_Msk | SCU_CLK_CLKCR_RTCCLKSEL_Msk)) |
                   (uint32_t)config->rtc_src | (uint32_t)config->pclk_src;
  VEK_SCU_LockProtectedBits();

  VEK_SCU_CLOCK_ScaleMCLKFrequency(config->idiv, config->fdiv);
}

void VEK_SCU_CLOCK_ScaleMCLKFrequency(uint32_t idiv, uint32_t fdiv) {
  VEK_SCU_UnlockProtectedBits();

  const uint32_t curr_idiv = (SCU_CLK->CLKCR & SCU_CLK_CLKCR_IDIV_Msk) >> SCU_CLK_CLKCR_IDIV_Pos;

  /* Fractional part first, at the old integer divider. */
  SCU_CLK->CLKCR = (SCU_CLK->CLKCR & ~SCU_CLK_CLKCR_FDIV_Msk) | fdiv | SCU_CLK_CLKCR_ADJUST_Msk;
  VEK_SCU_CLOCK_lWaitSettled();

  if (curr_idiv > idiv) {
    VEK_SCU_CLOCK_lFrequencyUpScaling(curr_idiv, idiv);
  } else {
    VEK_SCU_CLOCK_lFrequencyDownScaling(curr_idiv, idiv);
  }
  VEK_SCU_CLOCK_lWriteIDIV(idiv);

  VEK_SCU_LockProtectedBits();

  SystemCoreClockUpdate();
}

void VEK_SCU_CLOCK_UngatePeripheralClock(const VEK_SCU_PERIPHERAL_CLOCK_t peripheral) {
  VEK_SCU_UnlockProtectedBits();
  SCU_CLK->CGATCLR0 = SCU_CLK->CGATCLR0 | (uint32_t)peripheral;
  VEK_SCU_CLOCK_lWaitSettled();
  VEK_SCU_LockProtectedBits();
}

uint32_t VEK_SCU_CLOCK_GetPeripheralClockFrequency(void) { return SystemCoreClock; }
