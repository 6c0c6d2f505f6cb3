/*
 * Board bring-up: clock service, console, the four bridge control pins
 * (DIS channel 2 before channel 1, DIR channel 1 before channel 2), both
 * PWM outputs, SPI master. The first failure ends the chain.
 */
#include "KIVO.h"

KIVO_STATUS_t KIVO_Init(void) {
  uint32_t status = (uint32_t)CLOCK_VEK1_Init(&CLOCK_VEK1_0);

  if (status == 0U) {
    status = (uint32_t)UART_Init(&UART_0);
  }
  if (status == 0U) {
    status = (uint32_t)DIGITAL_IO_Init(&DIS2);
  }
  if (status == 0U) {
    status = (uint32_t)DIGITAL_IO_Init(&DIS1);
  }
  if (status == 0U) {
    status = (uint32_t)DIGITAL_IO_Init(&DIR1);
  }
  if (status == 0U) {
    status = (uint32_t)DIGITAL_IO_Init(&DIR2);
  }
  if (status == 0U) {
    status = (uint32_t)PWM_Init(&PWM1);
  }
  if (status == 0U) {
    status = (uint32_t)PWM_Init(&PWM2);
  }
  if (status == 0U) {
    status = (uint32_t)SPI_MASTER_Init(&SPI);
  }
  return (KIVO_STATUS_t)status;
}
