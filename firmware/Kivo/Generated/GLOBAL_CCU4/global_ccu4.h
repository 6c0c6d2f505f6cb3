/*
 * Shared capture/compare module: set up once by the first timer instance
 * that needs it.
 */
#ifndef GLOBAL_CCU4_H
#define GLOBAL_CCU4_H

#include "vek_ccu4.h"
#include "vek_scu.h"

enum GLOBAL_CCU4_STATUS_t : uint8_t {
  GLOBAL_CCU4_STATUS_SUCCESS = 0U,
  GLOBAL_CCU4_STATUS_FAILURE = 1U,
};

struct GLOBAL_CCU4_t {
  const uint32_t module_frequency; /* module clock in Hz */
  const VEK_SCU_CCU_TRIGGER_t syncstart_trigger_msk;
  VEK_CCU4_MODULE_t *const module_ptr;
  const VEK_CCU4_SLICE_MCMS_ACTION_t mcs_action;
  bool is_initialized;
};
static_assert(offsetof(GLOBAL_CCU4_t, syncstart_trigger_msk) == 4);
static_assert(offsetof(GLOBAL_CCU4_t, module_ptr) == 8);
static_assert(offsetof(GLOBAL_CCU4_t, mcs_action) == 12);
static_assert(offsetof(GLOBAL_CCU4_t, is_initialized) == 13);

/* Initialise the module the first time; always succeeds. */
GLOBAL_CCU4_STATUS_t GLOBAL_CCU4_Init(GLOBAL_CCU4_t *handle);

#include "GLOBAL_CCU4/global_ccu4_conf.h"

#endif /* GLOBAL_CCU4_H */
