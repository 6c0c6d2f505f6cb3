/*
 * Console UART instance: USIC0 channel 1, 115200 baud, 8 data bits, no
 * parity, 1 stop bit. Receive FIFO in entries 32..39 of the module's FIFO
 * memory, transmit FIFO in 40..47.
 */
#include "UART/uart_conf.h"

// Describes the console UART and brings it up. UART_Init follows the handle UART_0 to its
// configuration and calls UART_0_init through the pointer there; the inline accessors then use the
// handle's channel directly, so set-up must come before any character is sent or read. Line
// settings and pin modes are read from the tables, while pin numbers and FIFO sizes are repeated
// as literals in UART_0_init and must be kept in step.
constexpr VEK_UART_CH_CONFIG_t UART_0_channel_config = {
    .baudrate = 115200U,
    .data_bits = 8U,
    .frame_length = 8U,
    .stop_bits = 1U,
    .oversampling = 16U,
    .parity_mode = VEK_USIC_CH_PARITY_MODE_NONE,
};

// HIGH matches the idle level of a UART line.
constexpr VEK_GPIO_CONFIG_t UART_0_tx_pin_config = {
    .mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT7,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_HIGH,
};

constexpr VEK_GPIO_CONFIG_t UART_0_rx_pin_config = {
    .mode = VEK_GPIO_MODE_INPUT_TRISTATE,
    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
    .output_level = VEK_GPIO_OUTPUT_LEVEL_HIGH,
};

constinit const UART_TX_CONFIG_t UART_0_tx_pin = {
    .port = VEK_GPIO_PORT1,
    .pin = 2U,
    .config = &UART_0_tx_pin_config,
};

constexpr UART_CONFIG_t UART_0_config = {
    .channel_config = &UART_0_channel_config,
    .fptr_uart_config = &UART_0_init,
    .sync_error_cbhandler = nullptr,
    .rx_noise_error_cbhandler = nullptr,
    .format_error_bit0_cbhandler = nullptr,
    .format_error_bit1_cbhandler = nullptr,
    .collision_error_cbhandler = nullptr,
    .tx_pin_config = &UART_0_tx_pin,
    .mode = UART_MODE_FULLDUPLEX,
    .transmit_mode = UART_TRANSFER_MODE_DIRECT,
    .receive_mode = UART_TRANSFER_MODE_DIRECT,
    .tx_fifo_size = VEK_USIC_CH_FIFO_SIZE_8WORDS,
    .rx_fifo_size = VEK_USIC_CH_FIFO_SIZE_8WORDS,
    .tx_sr = 0U,
};

constinit UART_RUNTIME_t UART_0_runtime = {};

constinit const UART_t UART_0 = {
    .channel = VEK_USIC0_CH1,
    .config = &UART_0_config,
    .runtime = &UART_0_runtime,
};

UART_STATUS_t UART_0_init(void) {
  UART_STATUS_t status = UART_STATUS_SUCCESS;

  /* Receive input first. */
  VEK_GPIO_Init(VEK_GPIO_PORT1, 3U, &UART_0_rx_pin_config);

  VEK_UART_CH_Init(VEK_USIC0_CH1, &UART_0_channel_config);

  VEK_USIC_CH_SetInputSource(VEK_USIC0_CH1, VEK_USIC_CH_INPUT_DX0, 0U);
  VEK_USIC_CH_SetInputSource(VEK_USIC0_CH1, VEK_USIC_CH_INPUT_DX3, 0U);
  VEK_USIC_CH_SetInputSource(VEK_USIC0_CH1, VEK_USIC_CH_INPUT_DX5, 0U);

  // Entries 0..31 of the same FIFO memory belong to the SPI channel, so these two blocks must stay
  // above them.
  VEK_USIC_CH_TXFIFO_Configure(VEK_USIC0_CH1, 40U, VEK_USIC_CH_FIFO_SIZE_8WORDS, 1U);
  VEK_USIC_CH_RXFIFO_Configure(VEK_USIC0_CH1, 32U, VEK_USIC_CH_FIFO_SIZE_8WORDS, 7U);

  // Inputs and FIFOs are ready by now, so an early character has somewhere to go. At 10 bits per
  // character, 115200 baud brings one about every 87 us, and 8 entries hold roughly 0.7 ms of
  // input between polls.
  VEK_UART_CH_Start(VEK_USIC0_CH1);

  /* Transmit output connected only now that the channel runs. */
  VEK_GPIO_Init(VEK_GPIO_PORT1, 2U, &UART_0_tx_pin_config);

  VEK_USIC_CH_SetInterruptNodePointer(VEK_USIC0_CH1, VEK_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL, 0U);

  return status;
}
