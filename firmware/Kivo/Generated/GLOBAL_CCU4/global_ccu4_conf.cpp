/*
 * CCU40 module instance. Its clock is PCLK, twice the 32 MHz main clock.
 */
#include "GLOBAL_CCU4/global_ccu4_conf.h"

constinit GLOBAL_CCU4_t GLOBAL_CCU4_0 = {
    .module_frequency = 64000000U,
    .syncstart_trigger_msk = VEK_SCU_CCU_TRIGGER_CCU40,
    .module_ptr = VEK_CCU40,
    .mcs_action = VEK_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR,
    .is_initialized = false,
};
