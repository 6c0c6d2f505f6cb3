/*
 * Serial channel core: module and channel enable, baud-rate divider search,
 * FIFO windows, input stages, interrupt node pointers, operating mode, word
 * and frame length, shift-clock output and the status accessors.
 *
 * USIC0 channel 0 runs the SPI master, channel 1 the console UART. The
 * module's 64-entry FIFO memory is shared by both channels.
 */
#ifndef VEK_USIC_H
#define VEK_USIC_H

#include "VEK1302.h"

typedef USIC_GLOBAL_TypeDef VEK_USIC_t;
typedef USIC_CH_TypeDef VEK_USIC_CH_t;

#define VEK_USIC0 ((VEK_USIC_t *)USIC0_BASE)
#define VEK_USIC0_CH0 ((VEK_USIC_CH_t *)USIC0_CH0_BASE)
#define VEK_USIC0_CH1 ((VEK_USIC_CH_t *)USIC0_CH1_BASE)

enum VEK_USIC_CH_STATUS_t : uint8_t {
  VEK_USIC_CH_STATUS_OK = 0U,
  VEK_USIC_CH_STATUS_ERROR = 1U,
  VEK_USIC_CH_STATUS_BUSY = 2U,
};

/* CCR bits 0..3. */
enum VEK_USIC_CH_OPERATING_MODE_t : uint8_t {
  VEK_USIC_CH_OPERATING_MODE_IDLE = 0U,
  VEK_USIC_CH_OPERATING_MODE_SPI = 1U,
  VEK_USIC_CH_OPERATING_MODE_UART = 2U,
  VEK_USIC_CH_OPERATING_MODE_I2S = 3U,
  VEK_USIC_CH_OPERATING_MODE_I2C = 4U,
};

/* CCR bits 8..9, as their register image. */
enum VEK_USIC_CH_PARITY_MODE_t : uint16_t {
  VEK_USIC_CH_PARITY_MODE_NONE = 0x0U,
  VEK_USIC_CH_PARITY_MODE_EVEN = 0x200U,
  VEK_USIC_CH_PARITY_MODE_ODD = 0x300U,
};

/* TCSR bit 7. */
enum VEK_USIC_CH_TBUF_STATUS_t : uint8_t {
  VEK_USIC_CH_TBUF_STATUS_IDLE = 0x0U,
  VEK_USIC_CH_TBUF_STATUS_BUSY = 0x80U,
};

enum VEK_USIC_CH_INPUT_t : uint8_t {
  VEK_USIC_CH_INPUT_DX0 = 0U,
  VEK_USIC_CH_INPUT_DX1 = 1U,
  VEK_USIC_CH_INPUT_DX2 = 2U,
  VEK_USIC_CH_INPUT_DX3 = 3U,
  VEK_USIC_CH_INPUT_DX4 = 4U,
  VEK_USIC_CH_INPUT_DX5 = 5U,
};

/* Bit position of each event's 3-bit node pointer in INPR. */
enum VEK_USIC_CH_INTERRUPT_NODE_POINTER_t : uint8_t {
  VEK_USIC_CH_INTERRUPT_NODE_POINTER_TRANSMIT_SHIFT = 0U,
  VEK_USIC_CH_INTERRUPT_NODE_POINTER_TRANSMIT_BUFFER = 4U,
  VEK_USIC_CH_INTERRUPT_NODE_POINTER_RECEIVE = 8U,
  VEK_USIC_CH_INTERRUPT_NODE_POINTER_ALTERNATE_RECEIVE = 12U,
  VEK_USIC_CH_INTERRUPT_NODE_POINTER_PROTOCOL = 16U,
};

/* TBCTR/RBCTR bits 24..26. */
enum VEK_USIC_CH_FIFO_SIZE_t : uint8_t {
  VEK_USIC_CH_FIFO_DISABLED = 0U,
  VEK_USIC_CH_FIFO_SIZE_2WORDS = 1U,
  VEK_USIC_CH_FIFO_SIZE_4WORDS = 2U,
  VEK_USIC_CH_FIFO_SIZE_8WORDS = 3U,
  VEK_USIC_CH_FIFO_SIZE_16WORDS = 4U,
  VEK_USIC_CH_FIFO_SIZE_32WORDS = 5U,
  VEK_USIC_CH_FIFO_SIZE_64WORDS = 6U,
};

/* FDR bits 14..15. */
enum VEK_USIC_CH_BRG_CLOCK_DIVIDER_MODE_t : uint16_t {
  VEK_USIC_CH_BRG_CLOCK_DIVIDER_MODE_DISABLED = 0x0U,
  VEK_USIC_CH_BRG_CLOCK_DIVIDER_MODE_NORMAL = 0x4000U,
  VEK_USIC_CH_BRG_CLOCK_DIVIDER_MODE_FRACTIONAL = 0x8000U,
};

/* BRG bits 0..1. */
enum VEK_USIC_CH_BRG_CLOCK_SOURCE_t : uint8_t {
  VEK_USIC_CH_BRG_CLOCK_SOURCE_DIVIDER = 0x0U,
  VEK_USIC_CH_BRG_CLOCK_SOURCE_DX1T = 0x2U,
};

/* BRG bits 30..31: shift-clock passive level and delay. */
enum VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t : uint32_t {
  VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_DISABLED = 0x00000000U,
  VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_DISABLED = 0x40000000U,
  VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_0_DELAY_ENABLED = 0x80000000U,
  VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_1_DELAY_ENABLED = 0xC0000000U,
};

/* BRG bit 28. */
enum VEK_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t : uint32_t {
  VEK_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_SCLK = 0x00000000U,
  VEK_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_DX1 = 0x10000000U,
};

/* TRBSR/TRBSCR transmit FIFO events. */
enum VEK_USIC_CH_TXFIFO_EVENT : uint16_t {
  VEK_USIC_CH_TXFIFO_EVENT_STANDARD = 0x100U,
  VEK_USIC_CH_TXFIFO_EVENT_ERROR = 0x200U,
};

/* TRBSR/TRBSCR receive FIFO events. */
enum VEK_USIC_CH_RXFIFO_EVENT : uint8_t {
  VEK_USIC_CH_RXFIFO_EVENT_STANDARD = 0x1U,
  VEK_USIC_CH_RXFIFO_EVENT_ERROR = 0x2U,
  VEK_USIC_CH_RXFIFO_EVENT_ALTERNATE = 0x4U,
};

/* Open the module's clock (USIC0 only). */
void VEK_USIC_Enable(VEK_USIC_t *const usic);
/* Open the module clock, enable the channel (waits for it), leave it idle. */
void VEK_USIC_CH_Enable(VEK_USIC_CH_t *const channel);
/* Search the fractional step and divider factor for rate at the given
 * oversampling; error for rate below 100 or oversampling 0. */
VEK_USIC_CH_STATUS_t VEK_USIC_CH_SetBaudrate(VEK_USIC_CH_t *const channel, uint32_t rate, uint32_t oversampling);
/* Place the transmit FIFO at data_pointer (0..63) with size and event limit. */
void VEK_USIC_CH_TXFIFO_Configure(VEK_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const VEK_USIC_CH_FIFO_SIZE_t size, const uint32_t limit);
/* Place the receive FIFO; its standard event comes when the level rises to the limit. */
void VEK_USIC_CH_RXFIFO_Configure(VEK_USIC_CH_t *const channel, const uint32_t data_pointer,
                                  const VEK_USIC_CH_FIFO_SIZE_t size, const uint32_t limit);
/* Route one event to service request output 0..5. */
void VEK_USIC_CH_SetInterruptNodePointer(VEK_USIC_CH_t *const channel,
                                         const VEK_USIC_CH_INTERRUPT_NODE_POINTER_t interrupt_node,
                                         const uint32_t service_request);

/* Select input A..G (0..6) of stage DXn. */
__STATIC_INLINE void VEK_USIC_CH_SetInputSource(VEK_USIC_CH_t *const channel, const VEK_USIC_CH_INPUT_t input,
                                                const uint8_t source) {
  channel->DXCR[input] = (channel->DXCR[input] & ~0x7U) | (uint32_t)source;
}

__STATIC_INLINE void VEK_USIC_CH_SetMode(VEK_USIC_CH_t *const channel, const VEK_USIC_CH_OPERATING_MODE_t mode) {
  channel->CCR = (channel->CCR & ~0xFU) | (uint32_t)mode;
}

/* Word length 1..16. */
__STATIC_INLINE void VEK_USIC_CH_SetWordLength(VEK_USIC_CH_t *const channel, const uint8_t word_length) {
  channel->SCTR = (channel->SCTR & 0xF0FFFFFFU) | ((uint32_t)(word_length - 1U) << 24U);
}

/* Frame length 1..64. */
__STATIC_INLINE void VEK_USIC_CH_SetFrameLength(VEK_USIC_CH_t *const channel, const uint8_t frame_length) {
  channel->SCTR = (channel->SCTR & 0xFFC0FFFFU) | ((uint32_t)(frame_length - 1U) << 16U);
}

/* Replace BRG bits 28, 30 and 31; bit 29 is kept. */
__STATIC_INLINE void VEK_USIC_CH_ConfigureShiftClockOutput(
    VEK_USIC_CH_t *const channel, const VEK_USIC_CH_BRG_SHIFT_CLOCK_PASSIVE_LEVEL_t passive_level,
    const VEK_USIC_CH_BRG_SHIFT_CLOCK_OUTPUT_t clock_output) {
  channel->BRG = (channel->BRG & 0x2FFFFFFFU) | (uint32_t)passive_level | (uint32_t)clock_output;
}

__STATIC_INLINE VEK_USIC_CH_TBUF_STATUS_t VEK_USIC_CH_GetTransmitBufferStatus(VEK_USIC_CH_t *const channel) {
  return (VEK_USIC_CH_TBUF_STATUS_t)(channel->TCSR & 0x80U);
}

/* Non-zero while a received word waits in the receive buffer. */
__STATIC_INLINE uint32_t VEK_USIC_CH_GetReceiveBufferStatus(VEK_USIC_CH_t *const channel) {
  return channel->RBUFSR & 0x6000U;
}

/* Transmit FIFO events (VEK_USIC_CH_TXFIFO_EVENT bits). */
__STATIC_INLINE uint32_t VEK_USIC_CH_TXFIFO_GetEvent(VEK_USIC_CH_t *const channel) { return channel->TRBSR & 0x300U; }

__STATIC_INLINE void VEK_USIC_CH_TXFIFO_ClearEvent(VEK_USIC_CH_t *const channel, const uint32_t event) {
  channel->TRBSCR = channel->TRBSCR | event;
}

__STATIC_INLINE bool VEK_USIC_CH_RXFIFO_IsEmpty(VEK_USIC_CH_t *const channel) { return (channel->TRBSR & 0x8U) != 0U; }

__STATIC_INLINE void VEK_USIC_CH_RXFIFO_Flush(VEK_USIC_CH_t *const channel) {
  channel->TRBSCR = channel->TRBSCR | 0x4000U;
}

__STATIC_INLINE void VEK_USIC_CH_RXFIFO_ClearEvent(VEK_USIC_CH_t *const channel, const uint32_t event) {
  channel->TRBSCR = channel->TRBSCR | event;
}

#endif /* VEK_USIC_H */
