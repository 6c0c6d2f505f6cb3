/*
 * Port pins of this series: port blocks, pin modes, hysteresis and the pin
 * configuration record. Included through vek_gpio.h.
 */
#ifndef VEK_GPIO_H
#include "vek_gpio.h"
#else
#ifndef VEK1_GPIO_H
#define VEK1_GPIO_H

typedef PORT_TypeDef VEK_GPIO_PORT_t;

#define VEK_GPIO_PORT0 ((VEK_GPIO_PORT_t *)PORT0_BASE)
#define VEK_GPIO_PORT1 ((VEK_GPIO_PORT_t *)PORT1_BASE)
#define VEK_GPIO_PORT2 ((VEK_GPIO_PORT_t *)PORT2_BASE)

/* Mode codes, already in bits 7:3 of a pin's IOCR byte. Bit 7: output;
 * bit 6 with bit 7: open drain; bits 5:3: input pull/inversion choice, or
 * the alternate output function (0: the port's own latch). */
enum VEK_GPIO_MODE_t : uint8_t {
  VEK_GPIO_MODE_INPUT_TRISTATE = 0x00U,
  VEK_GPIO_MODE_INPUT_PULL_DOWN = 0x08U,
  VEK_GPIO_MODE_INPUT_PULL_UP = 0x10U,
  VEK_GPIO_MODE_INPUT_SAMPLING = 0x18U,
  VEK_GPIO_MODE_INPUT_INVERTED_TRISTATE = 0x20U,
  VEK_GPIO_MODE_INPUT_INVERTED_PULL_DOWN = 0x28U,
  VEK_GPIO_MODE_INPUT_INVERTED_PULL_UP = 0x30U,
  VEK_GPIO_MODE_INPUT_INVERTED_SAMPLING = 0x38U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL = 0x80U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN = 0xC0U,
  VEK_GPIO_MODE_OUTPUT_ALT1 = 0x08U,
  VEK_GPIO_MODE_OUTPUT_ALT2 = 0x10U,
  VEK_GPIO_MODE_OUTPUT_ALT3 = 0x18U,
  VEK_GPIO_MODE_OUTPUT_ALT4 = 0x20U,
  VEK_GPIO_MODE_OUTPUT_ALT5 = 0x28U,
  VEK_GPIO_MODE_OUTPUT_ALT6 = 0x30U,
  VEK_GPIO_MODE_OUTPUT_ALT7 = 0x38U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT1 = 0x88U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT2 = 0x90U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT3 = 0x98U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT4 = 0xA0U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT5 = 0xA8U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6 = 0xB0U,
  VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7 = 0xB8U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT1 = 0xC8U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT2 = 0xD0U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT3 = 0xD8U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT4 = 0xE0U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT5 = 0xE8U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT6 = 0xF0U,
  VEK_GPIO_MODE_OUTPUT_OPEN_DRAIN_ALT7 = 0xF8U,
};

/* Input hysteresis: the value of the pin's 4-bit PHCR field. */
enum VEK_GPIO_INPUT_HYSTERESIS_t : uint8_t {
  VEK_GPIO_INPUT_HYSTERESIS_STANDARD = 0U,
  VEK_GPIO_INPUT_HYSTERESIS_LARGE = 4U,
};

/* Hardware control of a pin by a peripheral (HWSEL). */
enum VEK_GPIO_HWCTRL_t : uint8_t {
  VEK_GPIO_HWCTRL_DISABLED = 0U,
  VEK_GPIO_HWCTRL_PERIPHERAL1 = 1U,
  VEK_GPIO_HWCTRL_PERIPHERAL2 = 2U,
};

struct VEK_GPIO_CONFIG_t {
  VEK_GPIO_MODE_t mode;
  VEK_GPIO_INPUT_HYSTERESIS_t input_hysteresis;
  VEK_GPIO_OUTPUT_LEVEL_t output_level;
};
static_assert(offsetof(VEK_GPIO_CONFIG_t, mode) == 0);
static_assert(offsetof(VEK_GPIO_CONFIG_t, input_hysteresis) == 1);
static_assert(offsetof(VEK_GPIO_CONFIG_t, output_level) == 4);
static_assert(sizeof(VEK_GPIO_CONFIG_t) == 8);

/* Give one pin (0..15) its mode, hysteresis and initial output level. The
 * level is latched before the pin becomes an output. */
void VEK_GPIO_Init(VEK_GPIO_PORT_t *const port, const uint8_t pin, const VEK_GPIO_CONFIG_t *const config);

#endif /* VEK1_GPIO_H */
#endif /* VEK_GPIO_H */
