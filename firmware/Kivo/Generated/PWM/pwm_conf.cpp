/*
 * PWM instances. Both start at 1000 Hz and 0 %: 64 MHz / 64000 counts,
 * period register 63999, compare 64000 (never reached: output low).
 */
#include "PWM/pwm_conf.h"

/* Edge-aligned, repeating, normal prescaler 0, passive level low. */
constexpr VEK_CCU4_SLICE_COMPARE_CONFIG_t PWM1_compare_config = {};
// Holds no period or compare value: PWM_lCCU4_Init applies this record first and then writes both
// from PWM2. The starting 1000 Hz relies on prescaler 0 here, as 63999 + 1 counts last 1 ms only
// at the undivided 64 MHz. PWM_SetFreq later writes its own prescaler: 977 Hz gives 65506 counts
// and keeps 0, while 976 Hz gives 65573, exceeds 16 bits and moves to 1.
constexpr VEK_CCU4_SLICE_COMPARE_CONFIG_t PWM2_compare_config = {};

/* Push-pull, driven by alternate function 4: the slice output. */
constexpr VEK_GPIO_CONFIG_t PWM1_gpio_out_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT4,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};
// Applied to P0.8 only after slice CC42 has its period and compare values, and before the timer
// starts. The low level matches the slice's passive level, so the pin idles low on either side of
// the handover. The alternate function number is tied to the pin, so moving the output to another
// pin means checking the mode as well as gpio_out_pin.
constexpr VEK_GPIO_CONFIG_t PWM2_gpio_out_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT4,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};

/* Channel 1: slice CC40, pin P0.0. */
constinit PWM_t PWM1 = {
    .global_ccu4_handle = &GLOBAL_CCU4_0,
    .ccu4_kernel_ptr = VEK_CCU40,
    .ccu4_slice_ptr = VEK_CCU40_CC40,
    .ccu4_slice_config_ptr = &PWM1_compare_config,
    .gpio_out_port = VEK_GPIO_PORT0,
    .gpio_out_config = &PWM1_gpio_out_config,
    .compare_value = 0xFA00U,
    .period_value = 0xF9FFU,
    .duty_cycle = 0U,
    .shadow_mask = (uint32_t)VEK_CCU4_SHADOW_TRANSFER_SLICE_0 | VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_0,
    .timer_type = PWM_TIMER_SLICE_CCU4,
    .state = PWM_STATUS_UNINITIALIZED,
    .ccu4_slice_period_match_node = VEK_CCU4_SLICE_SR_ID_0,
    .ccu4_slice_compare_match_node = VEK_CCU4_SLICE_SR_ID_0,
    .gpio_out_pin = 0U,
    .kernel_number = 0U,
    .slice_number = 0U,
    .start_control = true,
    .period_match_enable = false,
    .compare_match_enable = false,
};

/* Channel 2: slice CC42, pin P0.8. */
constinit PWM_t PWM2 = {
    .global_ccu4_handle = &GLOBAL_CCU4_0,
    .ccu4_kernel_ptr = VEK_CCU40,
    .ccu4_slice_ptr = VEK_CCU40_CC42,
    .ccu4_slice_config_ptr = &PWM2_compare_config,
    .gpio_out_port = VEK_GPIO_PORT0,
    .gpio_out_config = &PWM2_gpio_out_config,
    .compare_value = 0xFA00U,
    .period_value = 0xF9FFU,
    .duty_cycle = 0U,
    .shadow_mask = (uint32_t)VEK_CCU4_SHADOW_TRANSFER_SLICE_2 | VEK_CCU4_SHADOW_TRANSFER_PRESCALER_SLICE_2,
    .timer_type = PWM_TIMER_SLICE_CCU4,
    .state = PWM_STATUS_UNINITIALIZED,
    .ccu4_slice_period_match_node = VEK_CCU4_SLICE_SR_ID_0,
    .ccu4_slice_compare_match_node = VEK_CCU4_SLICE_SR_ID_0,
    .gpio_out_pin = 8U,
    .kernel_number = 0U,
    .slice_number = 2U,
    .start_control = true,
    .period_match_enable = false,
    .compare_match_enable = false,
};
