/*
 * Serial channel core.
 *
 * Bit rate: f = f_periph * step / 1024 / divider / oversampling. The search
 * runs the fractional step from 1023 down to 1 and keeps the candidate with
 * the strictly smallest remainder of the divider, so among equal remainders
 * the largest step wins. Clocks and rate are scaled down by 100 to keep the
 * product within 32 bits.
 */
#include "vek_usic.h"

#include "vek_scu.h"

void VEK_USIC_Enable(VEK_USIC_t *const usic) {
  if (usic == VEK_USIC0) {
    VEK_SCU_CLOCK_UngatePeripheralClock(VEK_SCU_PERIPHERAL_CLOCK_USIC0);
  }
}

void VEK_USIC_CH_Enable(VEK_USIC_CH_t *const channel) {
  if ((channel == VEK_USIC0_CH0) || (channel == VEK_USIC0_CH1)) {
    VEK_USIC_Enable(VEK_USIC0);
  }

  /* Module enable together with its write enable. */
  channel->KSCFG = 0x3U;
  while ((channel->KSCFG & 0x1U) == 0U) {}

  /* Idle until a protocol start sets the mode. */
  channel->CCR = channel->CCR & ~0xFU;
}

VEK_USIC_CH_STATUS_t VEK_USIC_CH_SetBaudrate(VEK_USIC_CH_t *const channel, uint32_t rate, uint32_t oversampling) {
  if ((rate < 100U) || (oversampling == 0U)) {
    return VEK_USIC_CH_STATUS_ERROR;
  }

  const uint32_t peripheral_clock = VEK_SCU_CLOCK_GetPeripheralClockFrequency() / 100U;
  const uint32_t rate_100 = rate / 100U;

  uint32_t best_step = 1U;
  uint32_t best_int = 1U;
  uint32_t best_frac = 1023U;

  for (uint32_t step = 1023U; step > 0U; --step) {
    const uint32_t pdiv = (peripheral_clock * step) / (rate_100 * oversampling);
    const uint32_t pdiv_int = pdiv >> 10U;
    const uint32_t pdiv_frac = pdiv & 0x3FFU;

    if ((pdiv_int < 1024U) && (pdiv_frac < best_frac)) {
      best_frac = pdiv_frac;
      best_int = pdiv_int;
      best_step = step;
    }
  }

  /* A rate at or above what the divider can reach at all leaves an
   * integer part of 0, which the divider field cannot hold: run at the
   * fastest setting instead (largest step, divider 1) and keep the field
   * from spilling into its neighbours. */
  if (best_int == 0U) {
    best_step = 1023U;
    best_int = 1U;
  }

  channel->FDR = best_step | (uint32_t)VEK_USIC_CH_BRG_CLOCK_DIVIDER_MODE_FRACTIONAL;
  channel->BRG = (channel->BRG & 0xFC0080EFU) | ((oversampling - 1U) << 10U) | ((best_int - 1U) << 16U);

  return VEK_USIC_CH_STATUS_OK;
}

void VEK_USIC_CH_TXFIFO_Configure(VEK_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const VEK_USIC_CH_FIFO_SIZE_t size, const uint32_t limit) {
  /* FIFO off while its window moves. */
  channel->TBCTR = channel->TBCTR & ~0x07000000U;
  channel->TBCTR = (channel->TBCTR & 0xF8FFC0C0U) | data_pointer | (limit << 8U) | ((uint32_t)size << 24U);
}

void VEK_USIC_CH_RXFIFO_Configure(VEK_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const VEK_USIC_CH_FIFO_SIZE_t size, const uint32_t limit) {
  channel->RBCTR = channel->RBCTR & ~0x07000000U;
  /* Bit 28: the standard event comes when the level rises to the limit. */
  channel->RBCTR =
      (channel->RBCTR & 0xEFFFC0C0U) | data_pointer | (limit << 8U) | ((uint32_t)size << 24U) | 0x10000000U;
}

void VEK_USIC_CH_SetInterruptNodePointer(VEK_USIC_CH_t *const channel,
                                         const VEK_USIC_CH_INTERRUPT_NODE_POINTER_t interrupt_node,
                                         const uint32_t service_request) {
  channel->INPR = (channel->INPR & ~(0x7U << interrupt_node)) | (service_request << interrupt_node);
}
