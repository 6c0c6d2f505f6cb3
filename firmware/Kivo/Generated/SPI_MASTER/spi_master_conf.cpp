/*
 * SPI master instance: USIC0 channel 0 as master at 100 kHz, 16-bit words
 * MSB first, clock idle low, slave select 0 active low with 2 periods of
 * leading and trailing delay and 1 between words. Receive FIFO in entries
 * 0..15 of the module's FIFO memory, transmit FIFO in 16..31.
 *
 * Pins: data out P1.1, data in P1.0, shift clock P0.7, slave select P0.9.
 */
#include "SPI_MASTER/spi_master_conf.h"

// Sets up one SPI master from static tables and a routine that programs the channel. SPI ties the
// channel to its read-only SPI_Config and its writable SPI_runtime; SPI_Config in turn carries the
// address of SPI_lInit, so code holding the handle can run the set-up. SPI_lInit takes the baud
// rate and pin modes from the tables but writes word length, select delay, clock level, pin
// numbers and FIFO sizes as literals. Those values therefore stand twice, and a change to one copy
// must be made in the other.
constinit VEK_SPI_CH_CONFIG_t SPI_Channel_Config = {
    .baudrate = 100000U,
    .bus_mode = VEK_SPI_CH_BUS_MODE_MASTER,
    .selo_inversion = VEK_SPI_CH_SLAVE_SEL_INV_TO_MSLS,
    .parity_mode = VEK_USIC_CH_PARITY_MODE_NONE,
};

constinit const SPI_MASTER_GPIO_t SPI_MOSI = {.port = VEK_GPIO_PORT1, .pin = 1U};
constinit SPI_MASTER_GPIO_CONFIG_t SPI_MOSI_Config = {
    .port_config = {.mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6,
                    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
                    .output_level = VEK_GPIO_OUTPUT_LEVEL_HIGH},
    .hw_control = VEK_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = (VEK_SPI_CH_SLAVE_SELECT_t)0U,
};

constinit const SPI_MASTER_GPIO_t SPI_MISO = {.port = VEK_GPIO_PORT1, .pin = 0U};
constinit SPI_MASTER_GPIO_CONFIG_t SPI_MISO_Config = {
    .port_config = {.mode = VEK_GPIO_MODE_INPUT_TRISTATE,
                    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
                    .output_level = (VEK_GPIO_OUTPUT_LEVEL_t)0U},
    .hw_control = VEK_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = (VEK_SPI_CH_SLAVE_SELECT_t)0U,
};

constinit const SPI_MASTER_GPIO_t SPI_SCLKOUT = {.port = VEK_GPIO_PORT0, .pin = 7U};
// The clock's low idle level comes from the passive level set in SPI_lInit, not from HIGH here: in
// an alternate output mode the peripheral drives the pin.
constexpr SPI_MASTER_GPIO_CONFIG_t SPI_SCLKOUT_Config = {
    .port_config = {.mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6,
                    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
                    .output_level = VEK_GPIO_OUTPUT_LEVEL_HIGH},
    .hw_control = VEK_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = (VEK_SPI_CH_SLAVE_SELECT_t)0U,
};

constinit const SPI_MASTER_GPIO_t SPI_SS_0 = {.port = VEK_GPIO_PORT0, .pin = 9U};
// HIGH is the inactive level of this active-low select. slave_select_ch must name the same line
// that SPI_lInit enables.
constexpr SPI_MASTER_GPIO_CONFIG_t SPI_SS_0_Config = {
    .port_config = {.mode = VEK_GPIO_MODE_OUTPUT_PUSH_PULL_ALT6,
                    .input_hysteresis = VEK_GPIO_INPUT_HYSTERESIS_STANDARD,
                    .output_level = VEK_GPIO_OUTPUT_LEVEL_HIGH},
    .hw_control = VEK_GPIO_HWCTRL_DISABLED,
    .slave_select_ch = VEK_SPI_CH_SLAVE_SELECT_0,
};

// The extern declaration in the header gives this constexpr object external linkage; without it
// other files could not link to it. The data input sits in the mosi_1 slot, and slave_select_lines
// matches the filled entries of the select arrays, here 1 of 8.
constexpr SPI_MASTER_CONFIG_t SPI_Config = {
    .channel_config = &SPI_Channel_Config,
    .fptr_spi_master_config = &SPI_lInit,
    .mosi_0_pin = &SPI_MOSI,
    .mosi_0_pin_config = &SPI_MOSI_Config,
    .mosi_1_pin = &SPI_MISO,
    .mosi_1_pin_config = &SPI_MISO_Config,
    .mosi_2_pin = nullptr,
    .mosi_2_pin_config = nullptr,
    .mosi_3_pin = nullptr,
    .mosi_3_pin_config = nullptr,
    .sclk_out_pin = &SPI_SCLKOUT,
    .sclk_out_pin_config = &SPI_SCLKOUT_Config,
    .slave_select_pin = {&SPI_SS_0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    .slave_select_pin_config = {&SPI_SS_0_Config, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    .tx_cbhandler = nullptr,
    .rx_cbhandler = nullptr,
    .parity_cbhandler = nullptr,
    .tx_fifo_size = VEK_USIC_CH_FIFO_SIZE_16WORDS,
    .rx_fifo_size = VEK_USIC_CH_FIFO_SIZE_16WORDS,
    .shift_clk_passive_level = VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED,
    .transmit_mode = SPI_MASTER_TRANSFER_MODE_DIRECT,
    .receive_mode = SPI_MASTER_TRANSFER_MODE_DIRECT,
    .spi_master_config_mode = VEK_SPI_CH_MODE_STANDARD,
    .slave_select_lines = 1U,
    .leading_trailing_delay = 2U,
    .tx_sr = SPI_MASTER_SR_ID_0,
    .rx_sr = SPI_MASTER_SR_ID_0,
    .parity_sr = SPI_MASTER_SR_ID_0,
};

// Starts idle: no buffers, zero counts, both busy flags clear. word_length and dx0_input repeat
// what SPI_lInit programs, so keep them equal.
constinit SPI_MASTER_RUNTIME_t SPI_runtime = {
    .word_length = 16U,
    .tx_data_count = 0U,
    .tx_data_index = 0U,
    .rx_data_count = 0U,
    .rx_data_index = 0U,
    .rx_data = nullptr,
    .tx_data = nullptr,
    .spi_master_mode = VEK_SPI_CH_MODE_STANDARD,
    .dx0_input = SPI_MASTER_INPUT_C,
    .dx0_input_half_duplex = SPI_MASTER_INPUT_C,
    .rx_busy = false,
    .tx_busy = false,
    .tx_data_dummy = false,
    .rx_data_dummy = true,
};

constinit const SPI_MASTER_t SPI = {
    .channel = VEK_USIC0_CH0,
    .config = &SPI_Config,
    .runtime = &SPI_runtime,
};

SPI_MASTER_STATUS_t SPI_lInit(void) {
  // No step below changes this value, so the result is success on every call.
  SPI_MASTER_STATUS_t status = SPI_MASTER_STATUS_SUCCESS;

  VEK_SPI_CH_Init(VEK_USIC0_CH0, &SPI_Channel_Config);
  VEK_SPI_CH_DisableFEM(VEK_USIC0_CH0);
  VEK_SPI_CH_SetBitOrderMsbFirst(VEK_USIC0_CH0);
  VEK_SPI_CH_SetWordLength(VEK_USIC0_CH0, 16U);
  VEK_SPI_CH_SetFrameLength(VEK_USIC0_CH0, 64U);
  VEK_SPI_CH_ConfigureShiftClockOutput(VEK_USIC0_CH0, VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED,
                                       VEK_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK);
  // One period at 100 kHz is 10 us, so the select leads and trails the data by 20 us. The 16 bits
  // of a word take 160 us.
  VEK_SPI_CH_SetSlaveSelectDelay(VEK_USIC0_CH0, 2U);
  VEK_SPI_CH_SetInterwordDelaySCLK(VEK_USIC0_CH0, 1U);
  VEK_SPI_CH_EnableInterwordDelay(VEK_USIC0_CH0);

  /* Data input before the channel starts. */
  VEK_GPIO_Init(VEK_GPIO_PORT1, 0U, &SPI_MISO_Config.port_config);
  // The selected input has to be the one connected to P1.0, or the receiver listens elsewhere.
  VEK_SPI_CH_SetInputSource(VEK_USIC0_CH0, VEK_SPI_CH_INPUT_DIN0, (uint8_t)SPI_MASTER_INPUT_C);

  VEK_SPI_CH_Start(VEK_USIC0_CH0);

  /* Outputs connected only once the channel runs in SPI mode. */
  VEK_GPIO_Init(VEK_GPIO_PORT1, 1U, &SPI_MOSI_Config.port_config);
  VEK_GPIO_Init(VEK_GPIO_PORT0, 7U, &SPI_SCLKOUT_Config.port_config);
  VEK_GPIO_Init(VEK_GPIO_PORT0, 9U, &SPI_SS_0_Config.port_config);

  VEK_SPI_CH_EnableSlaveSelect(VEK_USIC0_CH0, VEK_SPI_CH_SLAVE_SELECT_0);
  VEK_USIC_CH_SetInterruptNodePointer(VEK_USIC0_CH0, VEK_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL, 0U);

  // The FIFO memory is shared with the UART on channel 1, which uses entries 32..47. Growing or
  // moving either FIFO here must stay within 0..31. Queue no data until both are laid out.
  VEK_USIC_CH_TXFIFO_Configure(VEK_USIC0_CH0, 16U, VEK_USIC_CH_FIFO_SIZE_16WORDS, 1U);
  VEK_USIC_CH_RXFIFO_Configure(VEK_USIC0_CH0, 0U, VEK_USIC_CH_FIFO_SIZE_16WORDS, 15U);

  return status;
}
