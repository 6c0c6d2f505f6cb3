/*
 * SPI master service: one bus, full-duplex polled transfers through the
 * channel's FIFOs, no interrupt and no time-out.
 */
#ifndef SPI_MASTER_H
#define SPI_MASTER_H

#include "vek_gpio.h"
#include "vek_spi.h"

enum SPI_MASTER_STATUS_t : uint8_t {
  SPI_MASTER_STATUS_SUCCESS = 0U,
  SPI_MASTER_STATUS_FAILURE = 1U,
  SPI_MASTER_STATUS_BUSY = 2U,
  SPI_MASTER_STATUS_BUFFER_INVALID = 3U,
  SPI_MASTER_STATUS_MODE_MISMATCH = 4U,
};

enum SPI_MASTER_TRANSFER_MODE_t : uint8_t {
  SPI_MASTER_TRANSFER_MODE_INTERRUPT = 0U,
  SPI_MASTER_TRANSFER_MODE_DMA = 1U,
  SPI_MASTER_TRANSFER_MODE_DIRECT = 2U,
};

enum SPI_MASTER_INPUT_t : uint8_t {
  SPI_MASTER_INPUT_A = 0U,
  SPI_MASTER_INPUT_B = 1U,
  SPI_MASTER_INPUT_C = 2U,
  SPI_MASTER_INPUT_D = 3U,
  SPI_MASTER_INPUT_E = 4U,
  SPI_MASTER_INPUT_F = 5U,
  SPI_MASTER_INPUT_G = 6U,
  SPI_MASTER_INPUT_INVALID = 7U,
};

enum SPI_MASTER_SR_ID_t : uint8_t {
  SPI_MASTER_SR_ID_0 = 0U,
  SPI_MASTER_SR_ID_1 = 1U,
  SPI_MASTER_SR_ID_2 = 2U,
  SPI_MASTER_SR_ID_3 = 3U,
  SPI_MASTER_SR_ID_4 = 4U,
  SPI_MASTER_SR_ID_5 = 5U,
};

typedef SPI_MASTER_STATUS_t (*SPI_MASTER_lInit_functionhandler)(void);
typedef void (*SPI_MASTER_functionhandler)(void);

struct SPI_MASTER_GPIO_t {
  VEK_GPIO_PORT_t *port;
  uint8_t pin;
};

struct SPI_MASTER_GPIO_CONFIG_t {
  VEK_GPIO_CONFIG_t port_config;
  VEK_GPIO_HWCTRL_t hw_control;
  VEK_SPI_CH_SLAVE_SELECT_t slave_select_ch;
};
static_assert(offsetof(SPI_MASTER_GPIO_CONFIG_t, hw_control) == 8);
static_assert(offsetof(SPI_MASTER_GPIO_CONFIG_t, slave_select_ch) == 12);

struct SPI_MASTER_CONFIG_t {
  VEK_SPI_CH_CONFIG_t *const channel_config;
  SPI_MASTER_lInit_functionhandler fptr_spi_master_config;
  const SPI_MASTER_GPIO_t *const mosi_0_pin;
  const SPI_MASTER_GPIO_CONFIG_t *const mosi_0_pin_config;
  const SPI_MASTER_GPIO_t *const mosi_1_pin;
  const SPI_MASTER_GPIO_CONFIG_t *const mosi_1_pin_config;
  const SPI_MASTER_GPIO_t *const mosi_2_pin;
  const SPI_MASTER_GPIO_CONFIG_t *const mosi_2_pin_config;
  const SPI_MASTER_GPIO_t *const mosi_3_pin;
  const SPI_MASTER_GPIO_CONFIG_t *const mosi_3_pin_config;
  const SPI_MASTER_GPIO_t *const sclk_out_pin;
  const SPI_MASTER_GPIO_CONFIG_t *const sclk_out_pin_config;
  const SPI_MASTER_GPIO_t *const slave_select_pin[8];
  const SPI_MASTER_GPIO_CONFIG_t *const slave_select_pin_config[8];
  SPI_MASTER_functionhandler tx_cbhandler;
  SPI_MASTER_functionhandler rx_cbhandler;
  SPI_MASTER_functionhandler parity_cbhandler;
  VEK_USIC_CH_FIFO_SIZE_t tx_fifo_size;
  VEK_USIC_CH_FIFO_SIZE_t rx_fifo_size;
  VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t shift_clk_passive_level;
  SPI_MASTER_TRANSFER_MODE_t transmit_mode;
  SPI_MASTER_TRANSFER_MODE_t receive_mode;
  VEK_SPI_CH_MODE_t spi_master_config_mode;
  uint8_t slave_select_lines;
  uint8_t leading_trailing_delay;
  SPI_MASTER_SR_ID_t tx_sr;
  SPI_MASTER_SR_ID_t rx_sr;
  SPI_MASTER_SR_ID_t parity_sr;
};
static_assert(offsetof(SPI_MASTER_CONFIG_t, slave_select_pin) == 48);
static_assert(offsetof(SPI_MASTER_CONFIG_t, tx_cbhandler) == 112);
static_assert(offsetof(SPI_MASTER_CONFIG_t, tx_fifo_size) == 124);
static_assert(offsetof(SPI_MASTER_CONFIG_t, shift_clk_passive_level) == 128);
static_assert(offsetof(SPI_MASTER_CONFIG_t, transmit_mode) == 132);
static_assert(offsetof(SPI_MASTER_CONFIG_t, parity_sr) == 139);

struct SPI_MASTER_RUNTIME_t {
  uint32_t word_length; /* bits per word; above 8 a word takes two bytes */
  uint32_t tx_data_count;
  uint32_t tx_data_index;
  uint32_t rx_data_count; /* bytes of the running transfer */
  uint32_t rx_data_index; /* byte index shared by both buffers */
  uint8_t *rx_data;
  const uint8_t *tx_data;
  VEK_SPI_CH_MODE_t spi_master_mode;
  SPI_MASTER_INPUT_t dx0_input;
  SPI_MASTER_INPUT_t dx0_input_half_duplex;
  bool rx_busy;
  bool tx_busy;
  bool tx_data_dummy; /* send the all-ones dummy word instead of tx_data */
  bool rx_data_dummy;
};
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data) == 20);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, tx_data) == 24);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, spi_master_mode) == 28);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_busy) == 31);
static_assert(offsetof(SPI_MASTER_RUNTIME_t, rx_data_dummy) == 34);

struct SPI_MASTER_t {
  VEK_USIC_CH_t *const channel;
  const SPI_MASTER_CONFIG_t *const config;
  SPI_MASTER_RUNTIME_t *const runtime;
};

/* Run the instance's set-up routine and return its result. */
SPI_MASTER_STATUS_t SPI_MASTER_Init(const SPI_MASTER_t *const handle);

/* Exchange count words, full duplex, in one frame: each word is one byte
 * (word length up to 8) or two bytes, low byte first. Returns once the last
 * answer word has been stored. */
SPI_MASTER_STATUS_t SPI_MASTER_Transfer(const SPI_MASTER_t *const handle, const uint8_t *tx_dataptr,
                                        uint8_t *rx_dataptr, const uint32_t count);

#include "SPI_MASTER/spi_master_conf.h"

#endif /* SPI_MASTER_H */
