/*
 * PWM service on CCU4 slices.
 *
 * The slice counts up from 0 to the period register and wraps; its output
 * is passive (low) below the compare value and active (high) from there to
 * the end of the period. The pin is thus high for period - compare counts:
 * compare = period * (10000 - duty) / 10000. A compare value of period + 1
 * register counts is never reached (0 %), a compare value of 0 keeps the
 * output high (100 %).
 *
 * A running slice is re-programmed through its shadow registers; one
 * shadow transfer request has period, compare and prescaler taken over
 * together at the end of the current period.
 */
#include "PWM/pwm.h"

static void PWM_lCCU4_ConfigInterrupts(PWM_t *const handle) {
  if (handle->period_match_enable) {
    VEK_CCU4_SLICE_EnableEvent(handle->ccu4_slice_ptr, VEK_CCU4_SLICE_IRQ_ID_PERIOD_MATCH);
    VEK_CCU4_SLICE_SetInterruptNode(handle->ccu4_slice_ptr, VEK_CCU4_SLICE_IRQ_ID_PERIOD_MATCH,
                                    handle->ccu4_slice_period_match_node);
  }
  if (handle->compare_match_enable) {
    VEK_CCU4_SLICE_EnableEvent(handle->ccu4_slice_ptr, VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP);
    VEK_CCU4_SLICE_SetInterruptNode(handle->ccu4_slice_ptr, VEK_CCU4_SLICE_IRQ_ID_COMPARE_MATCH_UP,
                                    handle->ccu4_slice_compare_match_node);
  }
}

static void PWM_lCCU4_Start(PWM_t *const handle) {
  if ((handle->state == PWM_STATUS_SUCCESS) || (handle->state == PWM_STATUS_STOPPED)) {
    VEK_CCU4_EnableClock(handle->ccu4_kernel_ptr, handle->slice_number);
    VEK_CCU4_SLICE_StartTimer(handle->ccu4_slice_ptr);
    handle->state = PWM_STATUS_RUNNING;
  }
}

static PWM_STATUS_t PWM_lCCU4_Init(PWM_t *const handle) {
  if (handle->state != PWM_STATUS_UNINITIALIZED) {
    return PWM_STATUS_FAILURE;
  }

  const GLOBAL_CCU4_STATUS_t module_status = GLOBAL_CCU4_Init(handle->global_ccu4_handle);
  if (module_status != GLOBAL_CCU4_STATUS_SUCCESS) {
    handle->state = PWM_STATUS_UNINITIALIZED;
    return (PWM_STATUS_t)module_status;
  }

  VEK_CCU4_SLICE_CompareInit(handle->ccu4_slice_ptr, handle->ccu4_slice_config_ptr);
  VEK_CCU4_SLICE_SetTimerPeriodMatch(handle->ccu4_slice_ptr, (uint16_t)handle->period_value);
  VEK_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr, (uint16_t)handle->compare_value);
  VEK_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);

  PWM_lCCU4_ConfigInterrupts(handle);

  /* Level low first, then the pin goes over to the slice's output. */
  VEK_GPIO_Init(handle->gpio_out_port, handle->gpio_out_pin, handle->gpio_out_config);

  handle->state = PWM_STATUS_SUCCESS;

  if (handle->start_control) {
    PWM_Start(handle);
  }
  return PWM_STATUS_SUCCESS;
}

static PWM_STATUS_t PWM_lCCU4_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle) {
  if ((handle->state == PWM_STATUS_UNINITIALIZED) || (duty_cycle > 10000U)) {
    return PWM_STATUS_FAILURE;
  }

  const uint32_t compare = ((handle->period_value + 1U) * (10000U - duty_cycle)) / 10000U;

  handle->compare_value = compare;
  handle->duty_cycle = duty_cycle;

  VEK_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr, (uint16_t)compare);
  VEK_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);

  return PWM_STATUS_SUCCESS;
}

static PWM_STATUS_t PWM_lCCU4_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz) {
  if ((handle->state == PWM_STATUS_UNINITIALIZED) || (pwm_freq_hz == 0U)) {
    return PWM_STATUS_FAILURE;
  }

  /* Smallest prescaler whose period fits the 16-bit period register. */
  const uint32_t counts = handle->global_ccu4_handle->module_frequency / pwm_freq_hz;
  uint32_t prescaler = 0U;
  uint32_t period = counts;
  while ((period > 0xFFFFU) && (prescaler < 15U)) {
    ++prescaler;
    period = counts >> prescaler;
  }
  if ((period > 0xFFFFU) || (period == 0U)) {
    return PWM_STATUS_FAILURE;
  }

  const uint32_t compare = (period * (10000U - handle->duty_cycle)) / 10000U;

  VEK_CCU4_SLICE_SetPrescaler(handle->ccu4_slice_ptr, (uint8_t)prescaler);
  VEK_CCU4_SLICE_SetTimerPeriodMatch(handle->ccu4_slice_ptr, (uint16_t)(period - 1U));
  VEK_CCU4_SLICE_SetTimerCompareMatch(handle->ccu4_slice_ptr, (uint16_t)compare);
  VEK_CCU4_EnableShadowTransfer(handle->ccu4_kernel_ptr, handle->shadow_mask);

  handle->compare_value = compare;
  handle->period_value = period - 1U;

  return PWM_STATUS_SUCCESS;
}

PWM_STATUS_t PWM_Init(PWM_t *const handle) {
  if (handle->timer_type == PWM_TIMER_SLICE_CCU4) {
    return PWM_lCCU4_Init(handle);
  }
  return PWM_STATUS_FAILURE;
}

void PWM_Start(PWM_t *const handle) {
  if (handle->timer_type == PWM_TIMER_SLICE_CCU4) {
    PWM_lCCU4_Start(handle);
  }
}

PWM_STATUS_t PWM_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle) {
  if (handle->timer_type == PWM_TIMER_SLICE_CCU4) {
    return PWM_lCCU4_SetDutyCycle(handle, duty_cycle);
  }
  return PWM_STATUS_FAILURE;
}

PWM_STATUS_t PWM_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz) {
  if (handle->timer_type == PWM_TIMER_SLICE_CCU4) {
    return PWM_lCCU4_SetFreq(handle, pwm_freq_hz);
  }
  return PWM_STATUS_FAILURE;
}
