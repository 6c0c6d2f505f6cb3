/*
 * PWM instances: PWM1 on CC40 and P0.0, PWM2 on CC42 and P0.8; both start at
 * 1000 Hz and 0 %.
 */
#ifndef PWM_CONF_H
#define PWM_CONF_H

#include "PWM/pwm.h"

extern const VEK_CCU4_SLICE_COMPARE_CONFIG_t PWM1_compare_config;
extern const VEK_GPIO_CONFIG_t PWM1_gpio_out_config;
extern PWM_t PWM1;

extern const VEK_CCU4_SLICE_COMPARE_CONFIG_t PWM2_compare_config;
extern const VEK_GPIO_CONFIG_t PWM2_gpio_out_config;
extern PWM_t PWM2;

#endif /* PWM_CONF_H */
