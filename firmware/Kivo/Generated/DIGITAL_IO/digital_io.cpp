/*
 * Digital output service.
 */
#include "DIGITAL_IO/digital_io.h"

// Keeps no initialised flag, so a repeated call applies the pin configuration again.
DIGITAL_IO_STATUS_t DIGITAL_IO_Init(const DIGITAL_IO_t *const handle) {
  VEK_GPIO_Init(handle->gpio_port, handle->gpio_pin, handle->gpio_config);
  return DIGITAL_IO_STATUS_OK;
}
