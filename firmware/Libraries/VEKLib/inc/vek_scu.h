/*
 * System control unit: the interface shared by the series, plus this
 * series' clock driver.
 */
#ifndef VEK_SCU_H
#define VEK_SCU_H

#include "VEK1302.h"

/* Capture/compare units that a synchronous start can reach. */
enum VEK_SCU_CCU_TRIGGER_t : uint8_t {
  VEK_SCU_CCU_TRIGGER_CCU40 = 1U,
};

#include "vek1_scu.h"

#endif /* VEK_SCU_H */
