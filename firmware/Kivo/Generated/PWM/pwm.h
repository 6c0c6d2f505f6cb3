/*
 * PWM service: one edge-aligned compare slice per output, duty cycle in
 * hundredths of a percent, frequency in Hz.
 */
#ifndef PWM_H
#define PWM_H

#include "GLOBAL_CCU4/global_ccu4.h"
#include "vek_gpio.h"

/* Operation results, and the lifecycle state held in each instance. */
enum PWM_STATUS_t : uint8_t {
  PWM_STATUS_SUCCESS = 0U, /* initialised, timer not started */
  PWM_STATUS_FAILURE = 1U,
  PWM_STATUS_UNINITIALIZED = 2U,
  PWM_STATUS_RUNNING = 3U,
  PWM_STATUS_STOPPED = 4U,
};

enum PWM_TIMER_SLICE_t : uint8_t {
  PWM_TIMER_SLICE_CCU4 = 0U,
  PWM_TIMER_SLICE_CCU8 = 1U,
};

struct PWM_t {
  GLOBAL_CCU4_t *const global_ccu4_handle;
  VEK_CCU4_MODULE_t *const ccu4_kernel_ptr;
  VEK_CCU4_SLICE_t *const ccu4_slice_ptr;
  const VEK_CCU4_SLICE_COMPARE_CONFIG_t *const ccu4_slice_config_ptr;
  VEK_GPIO_PORT_t *const gpio_out_port;
  const VEK_GPIO_CONFIG_t *const gpio_out_config;
  uint32_t compare_value; /* last compare value written */
  uint32_t period_value;  /* last period register value: counts - 1 */
  uint32_t duty_cycle;    /* hundredths of a percent */
  uint32_t shadow_mask;   /* this slice's GCSS bits */
  const PWM_TIMER_SLICE_t timer_type;
  PWM_STATUS_t state;
  const VEK_CCU4_SLICE_SR_ID_t ccu4_slice_period_match_node;
  const VEK_CCU4_SLICE_SR_ID_t ccu4_slice_compare_match_node;
  const uint8_t gpio_out_pin;
  const uint8_t kernel_number;
  const uint8_t slice_number;
  const bool start_control;
  const bool period_match_enable;
  const bool compare_match_enable;
};
static_assert(offsetof(PWM_t, compare_value) == 24);
static_assert(offsetof(PWM_t, period_value) == 28);
static_assert(offsetof(PWM_t, duty_cycle) == 32);
static_assert(offsetof(PWM_t, shadow_mask) == 36);
static_assert(offsetof(PWM_t, timer_type) == 40);
static_assert(offsetof(PWM_t, state) == 41);
static_assert(offsetof(PWM_t, gpio_out_pin) == 44);
static_assert(offsetof(PWM_t, slice_number) == 46);
static_assert(offsetof(PWM_t, compare_match_enable) == 49);

PWM_STATUS_t PWM_Init(PWM_t *const handle);
void PWM_Start(PWM_t *const handle);
/* Duty cycle 0..10000 at the current frequency; larger values are refused. */
PWM_STATUS_t PWM_SetDutyCycle(PWM_t *const handle, const uint32_t duty_cycle);
/* Frequency in Hz, keeping the duty cycle; 0 and frequencies the timer
 * cannot produce are refused. */
PWM_STATUS_t PWM_SetFreq(PWM_t *const handle, const uint32_t pwm_freq_hz);

#include "PWM/pwm_conf.h"

#endif /* PWM_H */
