/*
 * SPI master instance: USIC0 channel 0 at 100 kHz, 16-bit words MSB first,
 * slave select 0 active low; data out P1.1, data in P1.0, clock P0.7,
 * select P0.9.
 */
#ifndef SPI_MASTER_CONF_H
#define SPI_MASTER_CONF_H

#include "SPI_MASTER/spi_master.h"

extern VEK_SPI_CH_CONFIG_t SPI_Channel_Config;
extern const SPI_MASTER_GPIO_t SPI_MOSI;
extern SPI_MASTER_GPIO_CONFIG_t SPI_MOSI_Config;
extern const SPI_MASTER_GPIO_t SPI_MISO;
extern SPI_MASTER_GPIO_CONFIG_t SPI_MISO_Config;
extern const SPI_MASTER_GPIO_t SPI_SCLKOUT;
extern const SPI_MASTER_GPIO_CONFIG_t SPI_SCLKOUT_Config;
extern const SPI_MASTER_GPIO_t SPI_SS_0;
extern const SPI_MASTER_GPIO_CONFIG_t SPI_SS_0_Config;
extern const SPI_MASTER_CONFIG_t SPI_Config;
extern SPI_MASTER_RUNTIME_t SPI_runtime;
extern const SPI_MASTER_t SPI;

SPI_MASTER_STATUS_t SPI_lInit(void);

#endif /* SPI_MASTER_CONF_H */
