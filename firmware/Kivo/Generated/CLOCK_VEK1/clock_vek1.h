/*
 * Clock service: the clock is programmed during reset; bring-up only
 * records that the service is initialised.
 */
#ifndef CLOCK_VEK1_H
#define CLOCK_VEK1_H

#include "vek_scu.h"

enum CLOCK_VEK1_STATUS_t : uint8_t {
  CLOCK_VEK1_STATUS_SUCCESS = 0U,
  CLOCK_VEK1_STATUS_FAILURE = 1U,
};

struct CLOCK_VEK1_t {
  bool init_status;
};

CLOCK_VEK1_STATUS_t CLOCK_VEK1_Init(CLOCK_VEK1_t *handle);

#include "CLOCK_VEK1/clock_vek1_conf.h"

#endif /* CLOCK_VEK1_H */
