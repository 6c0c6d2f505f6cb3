/*
 * Bridge control pins: push-pull outputs on port 0, low from bring-up on.
 */
#include "DIGITAL_IO/digital_io_conf.h"

// DIGITAL_IO_Init passes this record to VEK_GPIO_Init, so output_level decides what the bridge
// sees from bring-up until the first DIGITAL_IO_SetOutputHigh call.
constexpr VEK_GPIO_CONFIG_t DIS1_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};
constexpr VEK_GPIO_CONFIG_t DIR1_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};
constexpr VEK_GPIO_CONFIG_t DIS2_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};
constexpr VEK_GPIO_CONFIG_t DIR2_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_LOW,
};

// Constant-initialised, so the handle is complete before any run-time initialiser or KIVO_Init
// uses it. Each pin has its own configuration record, so one can change without affecting the
// other three.
constinit const DIGITAL_IO_t DIS1 = {.gpio_config = &DIS1_config, .gpio_port = VEK_GPIO_PORT0, .gpio_pin = 1U};
constinit const DIGITAL_IO_t DIR1 = {.gpio_config = &DIR1_config, .gpio_port = VEK_GPIO_PORT0, .gpio_pin = 3U};
constinit const DIGITAL_IO_t DIS2 = {.gpio_config = &DIS2_config, .gpio_port = VEK_GPIO_PORT0, .gpio_pin = 4U};
// Last of the four pins KIVO_Init sets up; both PWM outputs follow only after it succeeds.
constinit const DIGITAL_IO_t DIR2 = {.gpio_config = &DIR2_config, .gpio_port = VEK_GPIO_PORT0, .gpio_pin = 12U};
