#pragma once
/* Internals of the simulated wire shared by the serial and pin glue. */
#include "kivo_hal_gpio.h"
#include "kivo_hal_serial.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

/* One UART over a stream socket. DMA transfers run on two worker threads
 * that raise the completion callbacks in simulated interrupt context.
 * Reception takes bytes off the socket only while a transfer (DMA or
 * polled) asks for them, so an idle receiver holds the peer back as the
 * RTS line does. */
class SimUart {
public:
    explicit SimUart(int fd);
    ~SimUart();
    SimUart(const SimUart&) = delete;
    SimUart& operator=(const SimUart&) = delete;

    /* Cuts the wire: transfers in progress never finish. */
    void retire();

    KivoHalSerialHandle* handle = nullptr;

    void set_tx_callback(KivoHalSerialCallback callback, void* context);
    void set_rx_callback(KivoHalSerialCallback callback, void* context);
    bool dma_tx(const uint8_t* data, size_t size);
    bool dma_rx(uint8_t* buffer, size_t size);
    void dma_rx_stop();
    bool tx(const uint8_t* data, size_t size, uint32_t timeout_ms);
    bool tx_wait_complete(uint32_t timeout_ms);
    size_t rx_available();
    bool rx_byte(uint8_t* byte);
    void discard();

private:
    void rx_worker();
    void tx_worker();
    bool write_all(const uint8_t* data, size_t size, int wake_fd, int timeout_ms);

    int fd_;
    int rx_wake_ = -1;
    int tx_wake_ = -1;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stopping_ = false;

    KivoHalSerialCallback tx_callback_ = nullptr;
    void* tx_context_ = nullptr;
    KivoHalSerialCallback rx_callback_ = nullptr;
    void* rx_context_ = nullptr;

    // DMA reception
    uint8_t* rx_buffer_ = nullptr;
    size_t rx_size_ = 0;
    bool rx_armed_ = false;
    bool rx_busy_ = false;        // the worker takes bytes off the socket
    bool rx_in_callback_ = false; // the worker raises the completion callback
    uint32_t rx_generation_ = 0;

    // DMA transmission
    const uint8_t* tx_data_ = nullptr;
    size_t tx_size_ = 0;
    bool tx_pending_ = false;

    std::thread rx_thread_;
    std::thread tx_thread_;
};

/* The port registry: the UART currently wired to a peer. */
std::shared_ptr<SimUart> uart_current(KivoHalSerialId id);
void uart_replace(KivoHalSerialId id, std::shared_ptr<SimUart> uart);

/* Lines side: attaches the descriptor of the side channel and resets the
 * co-processor pins to their power-on state. */
void lines_attach(int fd);

} // namespace sim
