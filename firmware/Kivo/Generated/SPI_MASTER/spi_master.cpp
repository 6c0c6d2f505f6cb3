/*
 * SPI master service: polled full-duplex transfers.
 *
 * Word k+1 is handed to the channel before the answer to word k is read,
 * so the transmitter always has the next word waiting; a call leaves no
 * word waiting when it returns, so each call is one frame on the bus.
 */
#include "SPI_MASTER/spi_master.h"

#include <cstring>

SPI_MASTER_STATUS_t SPI_MASTER_Init(const SPI_MASTER_t *const handle) {
  return handle->config->fptr_spi_master_config();
}

/* Two discarded reads of the receive side. */
static void SPI_MASTER_lStdRBUFFlush(VEK_USIC_CH_t *const channel) {
  (void)VEK_SPI_CH_GetReceivedData(channel);
  (void)VEK_SPI_CH_GetReceivedData(channel);
}

/* Hand the word at the current byte index (or the dummy word) to the channel. */
static void SPI_MASTER_lSendWord(const SPI_MASTER_t *const handle, uint16_t *const data,
                                 const uint32_t bytes_per_word) {
  SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;

  if (runtime->tx_data_dummy) {
    VEK_SPI_CH_Receive(handle->channel, runtime->spi_master_mode);
  } else {
    memcpy(data, &runtime->tx_data[runtime->rx_data_index], bytes_per_word);
    VEK_SPI_CH_Transmit(handle->channel, *data, runtime->spi_master_mode);
  }
}

/* Store the answer to the word before the current byte index. */
static void SPI_MASTER_lStoreWord(const SPI_MASTER_t *const handle, const uint16_t *const data,
                                  const uint32_t bytes_per_word) {
  SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;
  memcpy(&runtime->rx_data[runtime->rx_data_index - bytes_per_word], data, bytes_per_word);
}

static SPI_MASTER_STATUS_t SPI_MASTER_lReceivePolling(const SPI_MASTER_t *const handle, const uint32_t count) {
  SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;
  VEK_USIC_CH_t *const channel = handle->channel;
  uint16_t data = 0U;

  runtime->rx_data_index = 0U;
  const uint32_t bytes_per_word = (runtime->word_length > 8U) ? 2U : 1U;
  runtime->rx_data_count = count << (bytes_per_word - 1U);

  if (handle->config->rx_fifo_size != VEK_USIC_CH_FIFO_DISABLED) {
    VEK_USIC_CH_RXFIFO_Flush(channel);
    SPI_MASTER_lStdRBUFFlush(channel);

    SPI_MASTER_lSendWord(handle, &data, bytes_per_word);
    runtime->rx_data_index += bytes_per_word;

    while (runtime->rx_data_index < runtime->rx_data_count) {
      SPI_MASTER_lSendWord(handle, &data, bytes_per_word);
      while (VEK_USIC_CH_RXFIFO_IsEmpty(channel)) {}
      data = VEK_SPI_CH_GetReceivedData(channel);
      SPI_MASTER_lStoreWord(handle, &data, bytes_per_word);
      runtime->rx_data_index += bytes_per_word;
    }

    while (VEK_USIC_CH_RXFIFO_IsEmpty(channel)) {}
    data = VEK_SPI_CH_GetReceivedData(channel);
    SPI_MASTER_lStoreWord(handle, &data, bytes_per_word);

    VEK_USIC_CH_RXFIFO_ClearEvent(channel,
                                  (uint32_t)VEK_USIC_CH_RXFIFO_EVENT_STANDARD | VEK_USIC_CH_RXFIFO_EVENT_ALTERNATE);
  } else {
    SPI_MASTER_lStdRBUFFlush(channel);

    SPI_MASTER_lSendWord(handle, &data, bytes_per_word);
    runtime->rx_data_index += bytes_per_word;

    while (runtime->rx_data_index < runtime->rx_data_count) {
      while ((VEK_SPI_CH_GetStatusFlag(channel) & VEK_SPI_CH_STATUS_FLAG_RECEIVER_START_INDICATION) == 0U) {}
      SPI_MASTER_lSendWord(handle, &data, bytes_per_word);
      while (VEK_USIC_CH_GetReceiveBufferStatus(channel) == 0U) {}
      data = VEK_SPI_CH_GetReceivedData(channel);
      SPI_MASTER_lStoreWord(handle, &data, bytes_per_word);
      runtime->rx_data_index += bytes_per_word;
      VEK_SPI_CH_ClearStatusFlag(channel, (uint32_t)VEK_SPI_CH_STATUS_FLAG_RECEIVE_INDICATION |
                                              VEK_SPI_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION);
    }

    while (VEK_USIC_CH_GetReceiveBufferStatus(channel) == 0U) {}
    data = VEK_SPI_CH_GetReceivedData(channel);
    SPI_MASTER_lStoreWord(handle, &data, bytes_per_word);
    VEK_SPI_CH_ClearStatusFlag(channel, (uint32_t)VEK_SPI_CH_STATUS_FLAG_RECEIVE_INDICATION |
                                            VEK_SPI_CH_STATUS_FLAG_ALTERNATIVE_RECEIVE_INDICATION);
  }

  runtime->rx_data_count = 0U;
  runtime->rx_data_index = 0U;
  return SPI_MASTER_STATUS_SUCCESS;
}

SPI_MASTER_STATUS_t SPI_MASTER_Transfer(const SPI_MASTER_t *const handle, const uint8_t *tx_dataptr,
                                        uint8_t *rx_dataptr, const uint32_t count) {
  SPI_MASTER_STATUS_t status = SPI_MASTER_STATUS_BUSY;
  SPI_MASTER_RUNTIME_t *const runtime = handle->runtime;

  if (runtime->spi_master_mode != VEK_SPI_CH_MODE_STANDARD) {
    status = SPI_MASTER_STATUS_FAILURE;
  } else if ((tx_dataptr == nullptr) || (rx_dataptr == nullptr) || (count == 0U)) {
    status = SPI_MASTER_STATUS_BUFFER_INVALID;
  } else if (runtime->rx_busy || runtime->tx_busy) {
    /* Another transfer of this instance runs: nothing is touched. */
  } else {
    runtime->rx_busy = true;
    runtime->rx_data = rx_dataptr;
    runtime->tx_data = tx_dataptr;
    runtime->tx_data_count = count;
    runtime->tx_data_dummy = false;
    runtime->rx_data_dummy = false;

    if (handle->config->receive_mode == SPI_MASTER_TRANSFER_MODE_DIRECT) {
      status = SPI_MASTER_lReceivePolling(handle, count);
    } else {
      /* Only the polled mode is served. */
      status = SPI_MASTER_STATUS_FAILURE;
    }
    runtime->rx_busy = false;
  }

  return status;
}
