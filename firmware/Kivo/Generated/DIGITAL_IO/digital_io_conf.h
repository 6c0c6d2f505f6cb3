/*
 * Bridge control pins on port 0: DIS1 pin 1, DIR1 pin 3, DIS2 pin 4,
 * DIR2 pin 12; push-pull outputs starting low.
 */
#ifndef DIGITAL_IO_CONF_H
#define DIGITAL_IO_CONF_H

#include "DIGITAL_IO/digital_io.h"

extern const VEK_GPIO_CONFIG_t DIS1_config;
extern const VEK_GPIO_CONFIG_t DIR1_config;
extern const VEK_GPIO_CONFIG_t DIS2_config;
extern const VEK_GPIO_CONFIG_t DIR2_config;

extern const DIGITAL_IO_t DIS1;
extern const DIGITAL_IO_t DIR1;
extern const DIGITAL_IO_t DIS2;
extern const DIGITAL_IO_t DIR2;

#endif /* DIGITAL_IO_CONF_H */
