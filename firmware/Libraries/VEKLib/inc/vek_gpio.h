/*
 * Port pins: the interface shared by the series. Initial output levels and
 * the single-store pin switches; this series' pin set-up is in vek1_gpio.h.
 */
#ifndef VEK_GPIO_H
#define VEK_GPIO_H

#include "VEK1302.h"

/* The OMR word for pin 0; shifted left by the pin number for any other. */
enum VEK_GPIO_OUTPUT_LEVEL_t : uint32_t {
  VEK_GPIO_OUTPUT_LEVEL_LOW = 0x10000U,
  VEK_GPIO_OUTPUT_LEVEL_HIGH = 0x1U,
};

#include "vek1_gpio.h"

/* Drive the pin high: one store of its set bit into OMR. */
__STATIC_INLINE void VEK_GPIO_SetOutputHigh(VEK_GPIO_PORT_t *const port, const uint8_t pin) { port->OMR = 0x1U << pin; }

/* Drive the pin low: one store of its reset bit into OMR. */
__STATIC_INLINE void VEK_GPIO_SetOutputLow(VEK_GPIO_PORT_t *const port, const uint8_t pin) {
  port->OMR = 0x10000U << pin;
}

#endif /* VEK_GPIO_H */
