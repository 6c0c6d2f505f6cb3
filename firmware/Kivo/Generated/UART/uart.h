/*
 * Console UART service: one instance on a serial channel, FIFOs on both
 * directions, polled by the caller. The character accessors are inline.
 */
#ifndef UART_H
#define UART_H

#include "vek_gpio.h"
#include "vek_uart.h"

enum UART_STATUS_t : uint8_t {
  UART_STATUS_SUCCESS = 0U,
  UART_STATUS_FAILURE = 1U,
  UART_STATUS_BUSY = 2U,
  UART_STATUS_BUFFER_INVALID = 3U,
  UART_STATUS_MODE_MISMATCH = 4U,
};

enum UART_MODE_t : uint8_t {
  UART_MODE_FULLDUPLEX = 0U,
  UART_MODE_HALFDUPLEX = 1U,
  UART_MODE_LOOPBACK = 2U,
};

enum UART_TRANSFER_MODE_t : uint8_t {
  UART_TRANSFER_MODE_INTERRUPT = 0U,
  UART_TRANSFER_MODE_DMA = 1U,
  UART_TRANSFER_MODE_DIRECT = 2U,
};

typedef UART_STATUS_t (*UART_init_handler)(void);
typedef void (*UART_cbhandler)(void);

struct UART_TX_CONFIG_t {
  VEK_GPIO_PORT_t *const port;
  const uint8_t pin;
  const VEK_GPIO_CONFIG_t *const config;
};

struct UART_CONFIG_t {
  const VEK_UART_CH_CONFIG_t *const channel_config;
  UART_init_handler fptr_uart_config;
  UART_cbhandler sync_error_cbhandler;
  UART_cbhandler rx_noise_error_cbhandler;
  UART_cbhandler format_error_bit0_cbhandler;
  UART_cbhandler format_error_bit1_cbhandler;
  UART_cbhandler collision_error_cbhandler;
  const UART_TX_CONFIG_t *tx_pin_config;
  UART_MODE_t mode;
  UART_TRANSFER_MODE_t transmit_mode;
  UART_TRANSFER_MODE_t receive_mode;
  VEK_USIC_CH_FIFO_SIZE_t tx_fifo_size;
  VEK_USIC_CH_FIFO_SIZE_t rx_fifo_size;
  uint8_t tx_sr;
};
static_assert(offsetof(UART_CONFIG_t, tx_pin_config) == 28);
static_assert(offsetof(UART_CONFIG_t, mode) == 32);
static_assert(offsetof(UART_CONFIG_t, tx_sr) == 37);

struct UART_RUNTIME_t {
  uint8_t *tx_data;
  uint8_t *rx_data;
  uint32_t tx_data_count;
  uint32_t tx_data_index;
  uint32_t rx_data_count;
  uint32_t rx_data_index;
  volatile bool tx_busy;
  volatile bool rx_busy;
};

struct UART_t {
  VEK_USIC_CH_t *const channel;
  const UART_CONFIG_t *const config;
  UART_RUNTIME_t *const runtime;
};

/* Run the instance's set-up routine and return its result. */
UART_STATUS_t UART_Init(const UART_t *const handle);

/* Queue one character; returns at once without looking at the FIFO level. */
__STATIC_INLINE void UART_TransmitWord(const UART_t *const handle, const uint8_t data) {
  VEK_UART_CH_Transmit(handle->channel, (uint16_t)data);
}

/* The oldest received character; call only when one is waiting. */
__STATIC_INLINE uint8_t UART_GetReceivedWord(const UART_t *const handle) {
  return (uint8_t)VEK_UART_CH_GetReceivedData(handle->channel);
}

__STATIC_INLINE bool UART_IsRXFIFOEmpty(const UART_t *const handle) {
  return VEK_USIC_CH_RXFIFO_IsEmpty(handle->channel);
}

/* Transmit FIFO events: VEK_USIC_CH_TXFIFO_EVENT_STANDARD once the
 * transmitter has taken the queued character, until cleared. */
__STATIC_INLINE uint32_t UART_GetTXFIFOStatus(const UART_t *const handle) {
  return VEK_USIC_CH_TXFIFO_GetEvent(handle->channel);
}

__STATIC_INLINE void UART_ClearTXFIFOStatus(const UART_t *const handle, const uint32_t flag) {
  VEK_USIC_CH_TXFIFO_ClearEvent(handle->channel, flag);
}

#include "UART/uart_conf.h"

#endif /* UART_H */
