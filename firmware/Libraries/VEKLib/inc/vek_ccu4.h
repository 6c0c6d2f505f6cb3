/*
 * Capture/compare unit 4: module start-up, slice compare configuration,
 * prescaler, period and compare through the shadow registers, shadow
 * transfer requests, timer start and event routing. No state is kept.
 */
#ifndef VEK_CCU4_H
#define VEK_CCU4_H

#include "VEK1302.h"

typedef CCU4_GLOBAL_TypeDef VEK_CCU4_MODULE_t;
typedef CCU4_CC4_TypeDef VEK_CCU4_SLICE_t;

#define VEK_CCU40 ((VEK_CCU4_MODULE_t *)CCU40_BASE)
#define VEK_CCU40_CC40 ((VEK_CCU4_SLICE_t *)CCU40_CC40_BASE)
#define VEK_CCU40_CC41 ((VEK_CCU4_SLICE_t *)CCU40_CC41_BASE)
#define VEK_CCU40_CC42 ((VEK_CCU4_SLICE_t *)CCU40_CC42_BASE)
#define VEK_CCU40_CC43 ((VEK_CCU4_SLICE_t *)CCU40_CC43_BASE)

/* What a multi-channel shadow transfer moves (GCTRL bits 15:14). */
enum VEK_CCU4_SLICE_MCMS_ACTION_t : uint8_t {
  VEK_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR = 0U,
  VEK_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR_PCMP = 1U,
  VEK_CCU4_SLICE_MCMS_ACTION_TRANSFER_PR_CR_PCMP_DIT = 3U,
};

/* Slice events; the value is the event's bit in INTE. */
enum VEK_CCU4_SLICE_IRQ_ID_t : uint8_t {
  VEK_CCU4_SLICE_IRQ_ID_PERIOD_MATCH = 0U,
  VEK_CCU4_SLICE_IRQ_ID_ONE_MATCH = 1U,
  VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP = 2U,
  VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_DOWN = 3U,
  VEK_CCU4_SLICE_IRQ_ID_EVENT0 = 8U,
  VEK_CCU4_SLICE_IRQ_ID_EVENT1 = 9U,
  VEK_CCU4_SLICE_IRQ_ID_EVENT2 = 10U,
  VEK_CCU4_SLICE_IRQ_ID_TRAP = 11U,
};

/* The module's four service-request lines. */
enum VEK_CCU4_SLICE_SR_ID_t : uint8_t {
  VEK_CCU4_SLICE_SR_ID_0 = 0U,
  VEK_CCU4_SLICE_SR_ID_1 = 1U,
  VEK_CCU4_SLICE_SR_ID_2 = 2U,
  VEK_CCU4_SLICE_SR_ID_3 = 3U,
};

/* Shadow transfer request bits of GCSS. */
enum VEK_CCU4_SHADOW_TRANSFER_t : uint16_t {
  VEK_CCU4_SHADOW_TRANSFER_SLICE_0 = 0x1U,
  VEK_CCU4_SHADOW_TRANSFER_DITHER_SLICE_0 = 0x2U,
  VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_0 = 0x4U,
  VEK_CCU4_SHADOW_TRANSFER_SLICE_1 = 0x10U,
  VEK_CCU4_SHADOW_TRANSFER_DITHER_SLICE_1 = 0x20U,
  VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_1 = 0x40U,
  VEK_CCU4_SHADOW_TRANSFER_SLICE_2 = 0x100U,
  VEK_CCU4_SHADOW_TRANSFER_DITHER_SLICE_2 = 0x200U,
  VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_2 = 0x400U,
  VEK_CCU4_SHADOW_TRANSFER_SLICE_3 = 0x1000U,
  VEK_CCU4_SHADOW_TRANSFER_DITHER_SLICE_3 = 0x2000U,
  VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_3 = 0x4000U,
};

enum VEK_CCU4_SLICE_TIMER_COUNT_MODE_t : uint8_t {
  VEK_CCU4_SLICE_TIMER_COUNT_MODE_EA = 0U, /* edge-aligned */
  VEK_CCU4_SLICE_TIMER_COUNT_MODE_CA = 1U, /* centre-aligned */
};

enum VEK_CCU4_SLICE_TIMER_REPEAT_MODE_t : uint8_t {
  VEK_CCU4_SLICE_TIMER_REPEAT_MODE_REPEAT = 0U,
  VEK_CCU4_SLICE_TIMER_REPEAT_MODE_SINGLE = 1U,
};

enum VEK_CCU4_SLICE_PRESCALER_MODE_t : uint8_t {
  VEK_CCU4_SLICE_PRESCALER_MODE_NORMAL = 0U,
  VEK_CCU4_SLICE_PRESCALER_MODE_FLOAT = 1U,
};

enum VEK_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_t : uint8_t {
  VEK_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_LOW = 0U,
  VEK_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_HIGH = 1U,
};

/* Compare-mode configuration of a slice: word 1 is the TC register image,
 * word 2 holds prescaler, limits, passive level and concatenation. */
struct VEK_CCU4_SLICE_COMPARE_CONFIG_t {
  union {
    struct {
      uint32_t timer_mode : 1; /* VEK_CCU4_SLICE_TIMER_COUNT_MODE_t */
      uint32_t monoshot : 1;   /* VEK_CCU4_SLICE_TIMER_REPEAT_MODE_t */
      uint32_t shadow_xfer_clear : 1;
      uint32_t : 10;
      uint32_t dither_timer_period : 1;
      uint32_t dither_duty_cycle : 1;
      uint32_t : 1;
      uint32_t prescaler_mode : 1; /* VEK_CCU4_SLICE_PRESCALER_MODE_t */
      uint32_t : 8;
      uint32_t mcm_enable : 1;
      uint32_t : 6;
    };
    uint32_t tc;
  };
  struct {
    uint32_t prescaler_initval : 4;   /* timer clock = module clock / 2^value */
    uint32_t float_limit : 4;         /* to FPCS */
    uint32_t dither_limit : 4;        /* to DITS */
    uint32_t passive_level : 1;       /* VEK_CCU4_SLICE_OUTPUT_PASSIVE_LEVEL_t, to PSL */
    uint32_t timer_concatenation : 1; /* to CMC bit 20 */
    uint32_t : 18;
  };
};
static_assert(sizeof(VEK_CCU4_SLICE_COMPARE_CONFIG_t) == 8);

/* Module: open its clock, start the prescaler, set the multi-channel
 * shadow transfer action. */
void VEK_CCU4_Init(VEK_CCU4_MODULE_t *const module, const VEK_CCU4_SLICE_MCMS_ACTION_t mcs_action);
/* Open the module's clock (CCU40 only). */
void VEK_CCU4_EnableModule(VEK_CCU4_MODULE_t *const module);

/* Slice: timer control, passive level, prescaler and limits from the record. */
void VEK_CCU4_SLICE_CompareInit(VEK_CCU4_SLICE_t *const slice,
                                const VEK_CCU4_SLICE_COMPARE_CONFIG_t *const compare_init);
/* Prescaler div_val (0..15) into PSC and the floating compare field. */
void VEK_CCU4_SLICE_SetPrescaler(VEK_CCU4_SLICE_t *const slice, const uint8_t div_val);
/* Route one event to service-request line sr. */
void VEK_CCU4_SLICE_SetInterruptNode(VEK_CCU4_SLICE_t *const slice, const VEK_CCU4_SLICE_IRQ_ID_t event,
                                     const VEK_CCU4_SLICE_SR_ID_t sr);

__STATIC_INLINE void VEK_CCU4_StartPrescaler(VEK_CCU4_MODULE_t *const module) {
  module->GIDLC = module->GIDLC | (1U << 8U);
}

/* Take slice slice_number (0..3) out of idle. */
__STATIC_INLINE void VEK_CCU4_EnableClock(VEK_CCU4_MODULE_t *const module, const uint8_t slice_number) {
  module->GIDLC = module->GIDLC | (1U << slice_number);
}

/* Request the shadow transfers named by the mask. */
__STATIC_INLINE void VEK_CCU4_EnableShadowTransfer(VEK_CCU4_MODULE_t *const module,
                                                   const uint32_t shadow_transfer_msk) {
  module->GCSS = module->GCSS | shadow_transfer_msk;
}

__STATIC_INLINE void VEK_CCU4_SLICE_SetTimerPeriodMatch(VEK_CCU4_SLICE_t *const slice, const uint16_t period_val) {
  slice->PRS = period_val;
}

__STATIC_INLINE void VEK_CCU4_SLICE_SetTimerCompareMatch(VEK_CCU4_SLICE_t *const slice, const uint16_t compare_val) {
  slice->CRS = compare_val;
}

__STATIC_INLINE void VEK_CCU4_SLICE_StartTimer(VEK_CCU4_SLICE_t *const slice) { slice->TCSET = 1U; }

__STATIC_INLINE void VEK_CCU4_SLICE_EnableEvent(VEK_CCU4_SLICE_t *const slice, const VEK_CCU4_SLICE_IRQ_ID_t event) {
  slice->INTE = slice->INTE | (1U << event);
}

#endif /* VEK_CCU4_H */
