/*
 * UART protocol on a serial channel: initialisation from a small record,
 * start, word transmission and reception through FIFO or buffer.
 */
#ifndef VEK_UART_H
#define VEK_UART_H

#include "vek_usic.h"

enum VEK_UART_CH_STATUS_t : uint8_t {
  VEK_UART_CH_STATUS_OK = 0U,
  VEK_UART_CH_STATUS_ERROR = 1U,
  VEK_UART_CH_STATUS_BUSY = 2U,
};

/* PSR bits in UART mode; the same values clear them through PSCR. */
enum VEK_UART_CH_STATUS_FLAG_t : uint32_t {
  VEK_UART_CH_STATUS_FLAG_TRANSMISSION_IDLE = 0x1U,
  VEK_UART_CH_STATUS_FLAG_RECEPTION_IDLE = 0x2U,
  VEK_UART_CH_STATUS_FLAG_SYNCHRONIZATION_BREAK_DETECTED = 0x4U,
  VEK_UART_CH_STATUS_FLAG_COLLISION_DETECTED = 0x8U,
  VEK_UART_CH_STATUS_FLAG_RECEIVER_NOISE_DETECTED = 0x10U,
  VEK_UART_CH_STATUS_FLAG_FORMAT_ERROR_IN_STOP_BIT_0 = 0x20U,
  VEK_UART_CH_STATUS_FLAG_FORMAT_ERROR_IN_STOP_BIT_1 = 0x40U,
  VEK_UART_CH_STATUS_FLAG_RECEIVE_FRAME_FINISHED = 0x80U,
  VEK_UART_CH_STATUS_FLAG_TRANSMITTER_FRAME_FINISHED = 0x100U,
  VEK_UART_CH_STATUS_FLAG_TRANSFER_STATUS_BUSY = 0x200U,
  VEK_UART_CH_STATUS_FLAG_RECEIVER_START_INDICATION = 0x400U,
  VEK_UART_CH_STATUS_FLAG_DATA_LOST_INDICATION = 0x800U,
  VEK_UART_CH_STATUS_FLAG_TRANSMIT_SHIFT_INDICATION = 0x1000U,
  VEK_UART_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION = 0x2000U,
  VEK_UART_CH_STATUS_FLAG_RECEIVE_INDICATION = 0x4000U,
  VEK_UART_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION = 0x8000U,
  VEK_UART_CH_STATUS_FLAG_BAUD_RATE_GENERATOR_INDICATION = 0x10000U,
};

struct VEK_UART_CH_CONFIG_t {
  uint32_t baudrate;    /* bits per second */
  uint8_t data_bits;    /* word length 1..16 */
  uint8_t frame_length; /* 0: equal to data_bits */
  uint8_t stop_bits;    /* 1 or 2 */
  uint8_t oversampling; /* time quanta per bit; 0: 16 */
  VEK_USIC_CH_PARITY_MODE_t parity_mode;
};
static_assert(offsetof(VEK_UART_CH_CONFIG_t, baudrate) == 0);
static_assert(offsetof(VEK_UART_CH_CONFIG_t, data_bits) == 4);
static_assert(offsetof(VEK_UART_CH_CONFIG_t, frame_length) == 5);
static_assert(offsetof(VEK_UART_CH_CONFIG_t, stop_bits) == 6);
static_assert(offsetof(VEK_UART_CH_CONFIG_t, oversampling) == 7);
static_assert(offsetof(VEK_UART_CH_CONFIG_t, parity_mode) == 8);

/* Enable the channel, set the bit rate and write the frame format; the
 * channel stays idle until VEK_UART_CH_Start. */
void VEK_UART_CH_Init(VEK_USIC_CH_t *const channel, const VEK_UART_CH_CONFIG_t *const config);
/* Queue one word: FIFO input at once when the transmit FIFO is on, else the
 * transmit buffer once it is free. */
void VEK_UART_CH_Transmit(VEK_USIC_CH_t *const channel, const uint16_t data);
/* Oldest received word: FIFO output when the receive FIFO is on, else the
 * receive buffer. Does not check that a word is there. */
uint16_t VEK_UART_CH_GetReceivedData(VEK_USIC_CH_t *const channel);

__STATIC_INLINE void VEK_UART_CH_Start(VEK_USIC_CH_t *const channel) {
  channel->CCR = (channel->CCR & ~0xFU) | (uint32_t)VEK_USIC_CH_OPERATING_MODE_UART;
}

/* A plain write of the flags to PSCR. */
__STATIC_INLINE void VEK_UART_CH_ClearStatusFlag(VEK_USIC_CH_t *const channel, const uint32_t flag) {
  channel->PSCR = flag;
}

#endif /* VEK_UART_H */
