/*
 * Capture/compare unit 4. Period and compare values go to the shadow
 * registers; the caller requests the shadow transfer that moves them into
 * the timer at its next transfer point.
 */
#include "vek_ccu4.h"

#include "vek_scu.h"

// Module bring-up opens the clock gate, starts the prescaler and then sets the multi-channel
// action; the slice functions write the timer's registers afterwards. Only CCU40 has a gate here,
// so another module pointer changes no clock.
static void VEK_CCU4_lUngateClock(VEK_CCU4_MODULE_t *const module) {
  if (module == VEK_CCU40) {
    VEK_SCU_CLOCK_UngatePeripheralClock(VEK_SCU_PERIPHERAL_CLOCK_CCU40);
  }
}

void VEK_CCU4_EnableModule(VEK_CCU4_MODULE_t *const module) { VEK_CCU4_lUngateClock(module); }

void VEK_CCU4_Init(VEK_CCU4_MODULE_t *const module, const VEK_CCU4_SLICE_MCMS_ACTION_t mcs_action) {
  VEK_CCU4_EnableModule(module);
  VEK_CCU4_StartPrescaler(module);
  // Replaces bits 14 and 15 only; the action is not masked, so it must be 0 to 3.
  module->GCTRL = (module->GCTRL & ~0xC000U) | ((uint32_t)mcs_action << 14U);
}

void VEK_CCU4_SLICE_CompareInit(VEK_CCU4_SLICE_t *const slice,
                                const VEK_CCU4_SLICE_COMPARE_CONFIG_t *const compare_init) {
  slice->TC = compare_init->tc;
  // A plain assignment: every other CMC field becomes zero, so set those after this call.
  slice->CMC = (uint32_t)compare_init->timer_concatenation << 20U;
  slice->PSC = compare_init->prescaler_initval;
  slice->DITS = compare_init->dither_limit;
  slice->PSL = compare_init->passive_level;
  slice->FPCS = compare_init->float_limit;
}

void VEK_CCU4_SLICE_SetPrescaler(VEK_CCU4_SLICE_t *const slice, const uint8_t div_val) {
  // The divider is not masked: 5 gives 0x500, but 16 would spill into bit 12.
  slice->FPC = (slice->FPC & ~0xF00U) | ((uint32_t)div_val << 8U);
  slice->PSC = div_val;
}

void VEK_CCU4_SLICE_SetInterruptNode(VEK_CCU4_SLICE_t *const slice, const VEK_CCU4_SLICE_IRQ_ID_t event,
                                     const VEK_CCU4_SLICE_SR_ID_t sr) {
  uint32_t pos;

  switch (event) {
    case VEK_CCU4_SLICE_IRQ_ID_PERIOD_MATCH:
    case VEK_CCU4_SLICE_IRQ_ID_ONE_MATCH: pos = 0U; break;
    case VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP:
    case VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_DOWN: pos = 2U; break;
    case VEK_CCU4_SLICE_IRQ_ID_EVENT0: pos = 8U; break;
    case VEK_CCU4_SLICE_IRQ_ID_EVENT1: pos = 10U; break;
    default: /* event 2 and trap */ pos = 12U; break;
  }

  slice->SRS = (slice->SRS & ~(0x3U << pos)) | ((uint32_t)sr << pos);
}
