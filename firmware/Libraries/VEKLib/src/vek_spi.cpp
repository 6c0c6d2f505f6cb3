/*
 * SPI protocol (synchronous mode) of a serial channel.
 */
#include "vek_spi.h"

void VEK_SPI_CH_Init(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_CONFIG_t *const config) {
  VEK_USIC_CH_Enable(channel);

  if (config->bus_mode == VEK_SPI_CH_BUS_MODE_MASTER) {
    (void)VEK_USIC_CH_SetBaudrate(channel, config->baudrate, 2U);
  }

  /* Passive data level 1, transmission mode 1, frame 64, word 8, LSB first. */
  channel->SCTR = 0x073F0102U;
  /* Hardware port control, single shot, transfer data enable. */
  channel->TCSR = 0x510U;

  if (config->bus_mode == VEK_SPI_CH_BUS_MODE_MASTER) {
    /* Slave select enabled, direct select control, frame end mode on. */
    channel->PCR_SSCMode = 0x0BU | (uint32_t)config->selo_inversion;
  }

  channel->PSCR = 0xFFFFFFFFU;
  channel->CCR = (uint32_t)config->parity_mode;
}

void VEK_SPI_CH_Transmit(VEK_USIC_CH_t *const channel, const uint16_t data, const VEK_SPI_CH_MODE_t mode) {
  /* Data-line mode: 0 standard and half duplex, 2 dual, 3 quad. */
  channel->CCR = (channel->CCR & ~0xC0U) | (((uint32_t)mode & 0x3U) << 6U);

  if ((channel->TBCTR & 0x07000000U) != 0U) {
    channel->IN[mode] = data;
  } else {
    while (VEK_USIC_CH_GetTransmitBufferStatus(channel) == VEK_USIC_CH_TBUF_STATUS_BUSY) {}
    VEK_SPI_CH_ClearStatusFlag(channel, VEK_SPI_CH_STATUS_FLAG_TRANSMIT_BUFFER_INDICATION);
    channel->TBUF[mode] = data;
  }
}

void VEK_SPI_CH_Receive(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_MODE_t mode) {
  /* Half duplex becomes standard; dual and quad keep their lines. */
  VEK_SPI_CH_Transmit(channel, 0xFFFFU, (VEK_SPI_CH_MODE_t)((uint32_t)mode & ~0x4U));
}

uint16_t VEK_SPI_CH_GetReceivedData(VEK_USIC_CH_t *const channel) {
  if ((channel->RBCTR & 0x07000000U) != 0U) {
    return (uint16_t)channel->OUTR;
  }
  return (uint16_t)channel->RBUF;
}

void VEK_SPI_CH_EnableSlaveSelect(VEK_USIC_CH_t *const channel, const VEK_SPI_CH_SLAVE_SELECT_t slave) {
  channel->PCR_SSCMode = channel->PCR_SSCMode & 0xFF00FFFFU;
  channel->PCR_SSCMode = channel->PCR_SSCMode | (uint32_t)slave;
}
