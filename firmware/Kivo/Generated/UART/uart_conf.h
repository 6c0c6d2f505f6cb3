/*
 * Console UART instance: USIC0 channel 1, 115200 baud 8N1, 8-word FIFOs,
 * transmit on P1.2, receive on P1.3.
 */
#ifndef UART_CONF_H
#define UART_CONF_H

#include "UART/uart.h"

extern const VEK_UART_CH_CONFIG_t UART_0_channel_config;
extern const VEK_GPIO_CONFIG_t UART_0_tx_pin_config;
extern const VEK_GPIO_CONFIG_t UART_0_rx_pin_config;
extern const UART_TX_CONFIG_t UART_0_tx_pin;
extern const UART_CONFIG_t UART_0_config;
extern UART_RUNTIME_t UART_0_runtime;
extern const UART_t UART_0;

UART_STATUS_t UART_0_init(void);

#endif /* UART_CONF_H */
