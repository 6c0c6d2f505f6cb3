/*
 * Port pin set-up. The pin is first dropped to a plain input, its hardware
 * control and hysteresis are set, its output latch gets the initial level,
 * and only then does it take its mode, so an output drives the configured
 * level from its first moment.
 */
#include "vek_gpio.h"

void VEK_GPIO_Init(VEK_GPIO_PORT_t *const port, const uint8_t pin, const VEK_GPIO_CONFIG_t *const config) {
  const uint32_t iocr = pin >> 2U;
  const uint32_t iocr_shift = 8U * (pin & 0x3U);
  const uint32_t phcr = pin >> 3U;
  const uint32_t phcr_shift = 4U * (pin & 0x7U);

  port->IOCR[iocr] = port->IOCR[iocr] & ~(0xF8U << iocr_shift);
  port->HWSEL = port->HWSEL & ~(0x3U << (2U * pin));

  port->PHCR[phcr] = port->PHCR[phcr] & ~(0x4U << phcr_shift);
  port->PHCR[phcr] = port->PHCR[phcr] | ((uint32_t)config->input_hysteresis << phcr_shift);

  /* Port 2 pins come out of reset with their digital input disabled. */
  if ((uintptr_t)port == PORT2_BASE) {
    port->PDISC = port->PDISC & ~(0x1U << pin);
  }

  port->OMR = (uint32_t)config->output_level << pin;

  port->IOCR[iocr] = port->IOCR[iocr] | ((uint32_t)config->mode << iocr_shift);
}
