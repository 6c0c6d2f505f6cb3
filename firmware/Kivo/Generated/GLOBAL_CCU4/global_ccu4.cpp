/*
 * Shared capture/compare module.
 */
#include "GLOBAL_CCU4/global_ccu4.h"

GLOBAL_CCU4_STATUS_t GLOBAL_CCU4_Init(GLOBAL_CCU4_t *handle) {
  if (!handle->is_initialized) {
    // PWM1 and PWM2 share one handle, so only the first PWM_Init gets here.
    VEK_CCU4_Init(handle->module_ptr, handle->mcs_action);
    handle->is_initialized = true;
  }
  return GLOBAL_CCU4_STATUS_SUCCESS;
}
