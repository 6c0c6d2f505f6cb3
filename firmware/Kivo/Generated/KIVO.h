/*
 * Board bring-up: every service interface and instance, and the call that
 * initialises them all.
 */
#ifndef KIVO_H
#define KIVO_H

#include "CLOCK_VEK1/clock_vek1.h"
#include "DIGITAL_IO/digital_io.h"
#include "GLOBAL_CCU4/global_ccu4.h"
#include "PWM/pwm.h"
#include "SPI_MASTER/spi_master.h"
#include "UART/uart.h"

enum KIVO_STATUS_t : uint8_t {
  KIVO_STATUS_SUCCESS = 0U,
  KIVO_STATUS_FAILURE = 1U,
  KIVO_STATUS_ALREADY_INITIALIZED = 2U,
};

/* Initialise every service instance in the fixed order; the first failure
 * ends the chain and is returned. */
KIVO_STATUS_t KIVO_Init(void);

#endif /* KIVO_H */
