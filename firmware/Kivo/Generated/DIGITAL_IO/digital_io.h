/*
 * Digital output service: single push-pull port pins.
 */
#ifndef DIGITAL_IO_H
#define DIGITAL_IO_H

#include "vek_gpio.h"

enum DIGITAL_IO_STATUS_t : uint8_t {
  DIGITAL_IO_STATUS_OK = 0U,
  DIGITAL_IO_STATUS_FAILURE = 1U,
};

struct DIGITAL_IO_t {
  const VEK_GPIO_CONFIG_t *const gpio_config;
  VEK_GPIO_PORT_t *const gpio_port;
  const uint8_t gpio_pin; /* 0..15 */
};

/* Give the pin its mode and initial level. */
DIGITAL_IO_STATUS_t DIGITAL_IO_Init(const DIGITAL_IO_t *const handle);

__STATIC_INLINE void DIGITAL_IO_SetOutputHigh(const DIGITAL_IO_t *const handle) {
  VEK_GPIO_SetOutputHigh(handle->gpio_port, handle->gpio_pin);
}

__STATIC_INLINE void DIGITAL_IO_SetOutputLow(const DIGITAL_IO_t *const handle) {
  VEK_GPIO_SetOutputLow(handle->gpio_port, handle->gpio_pin);
}

#include "DIGITAL_IO/digital_io_conf.h"

#endif /* DIGITAL_IO_H */
