/*
 * Clock service. The clock runs at its final frequency before main; the
 * service only records that it is initialised. No clock event (loss of
 * clock, standby clock failure, oscillator sync) is configured, so each
 * event set-up result is success.
 */
#include "CLOCK_VEK1/clock_vek1.h"

CLOCK_VEK1_STATUS_t CLOCK_VEK1_Init(CLOCK_VEK1_t *handle) {
  if (handle->init_status) {
    return CLOCK_VEK1_STATUS_SUCCESS;
  }

  const uint32_t loci_event_status = CLOCK_VEK1_STATUS_SUCCESS;
  const uint32_t stdbyclkfail_status = CLOCK_VEK1_STATUS_SUCCESS;
  const uint32_t loss_ext_clock_event_status = CLOCK_VEK1_STATUS_SUCCESS;
  const uint32_t dco1_out_sync_status = CLOCK_VEK1_STATUS_SUCCESS;

  const CLOCK_VEK1_STATUS_t status = (CLOCK_VEK1_STATUS_t)(loci_event_status | stdbyclkfail_status |
                                                           loss_ext_clock_event_status | dco1_out_sync_status);
  if (status == CLOCK_VEK1_STATUS_SUCCESS) {
    handle->init_status = true;
  }
  return status;
}
