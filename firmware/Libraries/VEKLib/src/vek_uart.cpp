/*
 * UART protocol (asynchronous mode) of a serial channel.
 */
#include "vek_uart.h"

void VEK_UART_CH_Init(VEK_USIC_CH_t *const channel, const VEK_UART_CH_CONFIG_t *const config) {
  uint32_t oversampling = 16U;

  VEK_USIC_CH_Enable(channel);

  if (config->oversampling != 0U) {
    oversampling = config->oversampling;
  }

  (void)VEK_USIC_CH_SetBaudrate(channel, config->baudrate, oversampling);

  /* Majority of three samples around the middle of the bit; stop bits. */
  channel->PCR_ASCMode = (((uint32_t)config->stop_bits - 1U) << 1U) | ((oversampling / 2U + 1U) << 8U) | 0x1U;

  /* Word length, passive data level 1, transmission mode 1, LSB first. */
  channel->SCTR = (((uint32_t)config->data_bits - 1U) << 24U) | 0x102U;
  if (config->frame_length != 0U) {
    channel->SCTR = channel->SCTR | (((uint32_t)config->frame_length - 1U) << 16U);
  } else {
    channel->SCTR = channel->SCTR | (((uint32_t)config->data_bits - 1U) << 16U);
  }

  /* Single shot, transfer data enable when the valid bit is set. */
  channel->TCSR = 0x500U;
  channel->PSCR = 0xFFFFFFFFU;

  /* Parity; operating mode idle, every event interrupt off. */
  channel->CCR = (uint32_t)config->parity_mode;
}

void VEK_UART_CH_Transmit(VEK_USIC_CH_t *const channel, const uint16_t data) {
  if ((channel->TBCTR & 0x07000000U) != 0U) {
    channel->IN[0] = data;
  } else {
    while (VEK_USIC_CH_GetTransmitBufferStatus(channel) == VEK_USIC_CH_TBUF_STATUS_BUSY) {}
    VEK_UART_CH_ClearStatusFlag(channel, VEK_UART_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION);
    channel->TBUF[0] = data;
  }
}

uint16_t VEK_UART_CH_GetReceivedData(VEK_USIC_CH_t *const channel) {
  if ((channel->RBCTR & 0x07000000U) != 0U) {
    return (uint16_t)channel->OUTR;
  }
  return (uint16_t)channel->RBUF;
}
