/*
 * SPI protocol on a serial channel: initialisation, start, word transmit and
 * receive through FIFO or buffer, status flags, and the setters for bit
 * order, slave select, delays and the data input stage.
 */
#ifndef VEK_SPI_H
#define VEK_SPI_H

#include "vek_usic.h"

enum VEK_SPI_CH_STATUS_t : uint8_t {
  VEK_SPI_CH_STATUS_OK = 0U,
  VEK_SPI_CH_STATUS_ERROR = 1U,
  VEK_SPI_CH_STATUS_BUSY = 2U,
};

enum VEK_SPI_CH_BUS_MODE_t : uint8_t {
  VEK_SPI_CH_BUS_MODE_MASTER = 0U,
  VEK_SPI_CH_BUS_MODE_SLAVE = 1U,
};

/* PCR bit 2: slave-select outputs equal to or inverted against the frame
 * signal (inverted: active low). */
enum VEK_SPI_CH_SLAVE_SEL_MSLS_INV_t : uint8_t {
  VEK_SPI_CH_SLAVE_SEL_SAME_AS_MSLS = 0U,
  VEK_SPI_CH_SLAVE_SEL_INV_TO_MSLS = 4U,
};

/* PCR bits 16..23: slave-select output n is 0x10000 << n. */
enum VEK_SPI_CH_SLAVE_SELECT_t : uint32_t {
  VEK_SPI_CH_SLAVE_SELECT_0 = 0x10000U,
  VEK_SPI_CH_SLAVE_SELECT_1 = 0x20000U,
  VEK_SPI_CH_SLAVE_SELECT_2 = 0x40000U,
  VEK_SPI_CH_SLAVE_SELECT_3 = 0x80000U,
  VEK_SPI_CH_SLAVE_SELECT_4 = 0x100000U,
  VEK_SPI_CH_SLAVE_SELECT_5 = 0x200000U,
  VEK_SPI_CH_SLAVE_SELECT_6 = 0x400000U,
  VEK_SPI_CH_SLAVE_SELECT_7 = 0x800000U,
};

/* Data-line mode; the value is also the FIFO/buffer word index written. */
enum VEK_SPI_CH_MODE_t : uint8_t {
  VEK_SPI_CH_MODE_STANDARD = 0U,
  VEK_SPI_CH_MODE_STANDARD_HALFDUPLEX = 4U,
  VEK_SPI_CH_MODE_DUAL = 6U,
  VEK_SPI_CH_MODE_QUAD = 7U,
};

/* Input stages DX0..DX5 in SPI roles. */
enum VEK_SPI_CH_INPUT_t : uint8_t {
  VEK_SPI_CH_INPUT_DIN0 = 0U,
  VEK_SPI_CH_INPUT_SLAVE_SCLKIN = 1U,
  VEK_SPI_CH_INPUT_SLAVE_SELIN = 2U,
  VEK_SPI_CH_INPUT_DIN1 = 3U,
  VEK_SPI_CH_INPUT_DIN2 = 4U,
  VEK_SPI_CH_INPUT_DIN3 = 5U,
};

enum VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t : uint32_t {
  VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED = 0x00000000U,
  VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_DISABLED = 0x40000000U,
  VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_ENABLED = 0x80000000U,
  VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_ENABLED = 0xC0000000U,
};

enum VEK_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t : uint32_t {
  VEK_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK = 0x00000000U,
  VEK_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_DX1 = 0x10000000U,
};

/* PSR bits in SPI mode; the same values clear them through PSCR. */
enum VEK_SPI_CH_STATUS_FLAG : uint32_t {
  VEK_SPI_CH_STATUS_FLAG_MSLS = 0x1U,
  VEK_SPI_CH_STATUS_FLAG_DX2S = 0x2U,
  VEK_SPI_CH_STATUS_FLAG_MSLS_EVENT_DETECTED = 0x4U,
  VEK_SPI_CH_STATUS_FLAG_DX2T_EVENT_DETECTED = 0x8U,
  VEK_SPI_CH_STATUS_FLAG_PARITY_ERROR_EVENT_DETECTED = 0x10U,
  VEK_SPI_CH_STATUS_FLAG_RECEIVER_START_INDICATION = 0x400U,
  VEK_SPI_CH_STATUS_FLAG_DATA_LOST_INDICATION = 0x800U,
  VEK_SPI_CH_STATUS_FLAG_TRANSMIT_SHIFT_INDICATION = 0x1000U,
  VEK_SPI_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION = 0x2000U,
  VEK_SPI_CH_STATUS_FLAG_RECEIVE_INDICATION = 0x4000U,
  VEK_SPI_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION = 0x8000U,
  VEK_SPI_CH_STATUS_FLAG_BAUD_RATE_GENERATOR_INDICATION = 0x10000U,
};

struct VEK_SPI_CH_CONFIG_t {
  uint32_t baudrate; /* shift clock in Hz (master) */
  VEK_SPI_CH_BUS_MODE_t bus_mode;
  VEK_SPI_CH_SLAVE_SEL_MSLS_INV_t selo_inversion;
  VEK_USIC_CH_PARITY_MODE_t parity_mode;
};
static_assert(offsetof(VEK_SPI_CH_CONFIG_t, baudrate) == 0);
static_assert(offsetof(VEK_SPI_CH_CONFIG_t, bus_mode) == 4);
static_assert(offsetof(VEK_SPI_CH_CONFIG_t, selo_inversion) == 5);
static_assert(offsetof(VEK_SPI_CH_CONFIG_t, parity_mode) == 6);
static_assert(sizeof(VEK_SPI_CH_CONFIG_t) == 8);

/* Enable the channel, set the shift clock (master) and write the SPI
 * defaults; the channel stays idle until VEK_SPI_CH_Start. */
void VEK_SPI_CH_Init(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_CONFIG_t *const config);
/* Queue one word in the given data-line mode. */
void VEK_SPI_CH_Transmit(VEK_USIC_CH_t *const channel, const uint16_t data, const VEK_SPI_CH_MODE_t mode);
/* Queue the all-ones dummy word that clocks an answer in. */
void VEK_SPI_CH_Receive(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_MODE_t mode);
/* Oldest received word: FIFO output when the receive FIFO is on, else the
 * receive buffer. Does not check that a word is there. */
uint16_t VEK_SPI_CH_GetReceivedData(VEK_USIC_CH_t *const channel);
/* Leave only the given slave-select output enabled. */
void VEK_SPI_CH_EnableSlaveSelect(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_SLAVE_SELECT_t slave);

__STATIC_INLINE void VEK_SPI_CH_Start(VEK_USIC_CH_t *const channel) {
  VEK_USIC_CH_SetMode(channel, VEK_USIC_CH_OPERATING_MODE_SPI);
}

/* The whole PSR; callers test the bits they want. */
__STATIC_INLINE uint32_t VEK_SPI_CH_GetStatusFlag(VEK_USIC_CH_t *const channel) { return channel->PSR_SSCMode; }

__STATIC_INLINE void VEK_SPI_CH_ClearStatusFlag(VEK_USIC_CH_t *const channel, const uint32_t flag) {
  channel->PSCR = channel->PSCR | flag;
}

/* Frame end mode off: a frame ends when no further word waits. */
__STATIC_INLINE void VEK_SPI_CH_DisableFEM(VEK_USIC_CH_t *const channel) {
  channel->PCR_SSCMode = channel->PCR_SSCMode & ~0x8U;
}

__STATIC_INLINE void VEK_SPI_CH_SetBitOrderMsbFirst(VEK_USIC_CH_t *const channel) {
  channel->SCTR = channel->SCTR | 0x1U;
}

__STATIC_INLINE void VEK_SPI_CH_EnableInterwordDelay(VEK_USIC_CH_t *const channel) {
  channel->PCR_SSCMode = channel->PCR_SSCMode | 0x1000000U;
}

/* Inter-word delay of sclk_period (1 or more) shift-clock periods. */
__STATIC_INLINE void VEK_SPI_CH_SetInterwordDelaySCLK(VEK_USIC_CH_t *const channel, const uint32_t sclk_period) {
  channel->PCR_SSCMode = (channel->PCR_SSCMode & 0xFFFFE00FU) | (2U << 4U) | ((sclk_period - 1U) << 8U);
}

/* Leading and trailing slave-select delay of sclk_period (1 or more)
 * shift-clock periods. */
__STATIC_INLINE void VEK_SPI_CH_SetSlaveSelectDelay(VEK_USIC_CH_t *const channel, const uint32_t sclk_period) {
  channel->BRG = (channel->BRG & 0xFFFF80FFU) | (1U << 8U) | ((sclk_period - 1U) << 10U);
}

/* Data input stage: input switch on, no extra synchronisation, then the source. */
__STATIC_INLINE void VEK_SPI_CH_SetInputSource(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_INPUT_t input,
                                               const uint8_t source) {
  channel->DXCR[input] = (channel->DXCR[input] & ~0x50U) | 0x10U;
  VEK_USIC_CH_SetInputSource(channel, (VEK_USIC_CH_INPUT_t)input, source);
}

__STATIC_INLINE void VEK_SPI_CH_ConfigureShiftClockOutput(
    VEK_USIC_CH_t *const channel, const VEK_SPI_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
    const VEK_SPI_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
  VEK_USIC_CH_ConfigureShiftClockOutput(channel, (VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t)passive_level,
                                        (VEK_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t)clock_output);
}

__STATIC_INLINE void VEK_SPI_CH_SetWordLength(VEK_USIC_CH_t *const channel, const uint8_t word_length) {
  VEK_USIC_CH_SetWordLength(channel, word_length);
}

__STATIC_INLINE void VEK_SPI_CH_SetFrameLength(VEK_USIC_CH_t *const channel, const uint8_t frame_length) {
  VEK_USIC_CH_SetFrameLength(channel, frame_length);
}

#endif /* VEK_SPI_H */
