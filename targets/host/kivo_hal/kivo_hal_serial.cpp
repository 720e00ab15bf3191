/* Serial ports of the simulated board: USART1 is a stream socket to the
 * network co-processor (built-in simulator or an external peer). */
#include "kivo_hal_serial.h"

#include "sim_wire_i.h"

#include <core/check.h>
#include <port_host.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// Moves bytes between the firmware's serial calls and a stream socket, with one receiving and one
// sending thread per wired port. A transfer is first tried on the caller's thread; what the socket
// cannot do at once is left in fields under mutex_ for the worker, which finishes it and runs the
// completion callback as a simulated interrupt. cond_ announces changes to those fields, and an
// eventfd per worker breaks into its poll(). Ports sit in a table and can be swapped while in use;
// a handle stays with the port it was acquired on. Callbacks run with mutex_ free, so they may
// start the next transfer.
struct KivoHalSerialHandle {
    KivoHalSerialId id;
    std::shared_ptr<sim::SimUart> uart;
    uint32_t baud_rate;
    bool flow_control;
};

namespace sim {

namespace {

constexpr uint32_t usart1_irq_number = 61;

void wake(int fd) {
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof(one));
    (void)ignored;
}

// An eventfd read returns the sum of the writes and resets it to zero, so one read clears three
// wakes as well as one. The descriptor is non-blocking: with nothing pending the read fails
// instead of hanging.
void drain_wake(int fd) {
    uint64_t value;
    ssize_t ignored = read(fd, &value, sizeof(value));
    (void)ignored;
}

struct IsrGuard {
    IsrGuard() {
        kivo_port_isr_enter("USART1", usart1_irq_number);
    }
    ~IsrGuard() {
        kivo_port_isr_exit();
    }
};

std::mutex g_ports_mutex;
// Never destroyed: the ports' workers may still run while the process ends.
std::shared_ptr<SimUart>* const g_ports = new std::shared_ptr<SimUart>[KivoHalSerialIdMax];

} // namespace

SimUart::SimUart(int fd)
    : fd_(fd) {
    if(fd_ < 0) return; // nothing wired: bytes go nowhere, nothing arrives
    rx_wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    tx_wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    rx_thread_ = std::thread([this] { rx_worker(); });
    tx_thread_ = std::thread([this] { tx_worker(); });
}

SimUart::~SimUart() {
    retire();
    // Closed after retire() has joined the workers, so neither can still be polling a descriptor
    // number that the system has reused.
    if(rx_wake_ >= 0) close(rx_wake_);
    if(tx_wake_ >= 0) close(tx_wake_);
    if(fd_ >= 0) close(fd_);
}

// A second call returns at once, which lets uart_replace() and the destructor both call it.
// stopping_ has to be set before the wakes, or a woken worker would find it false and go back to
// waiting. The notify reaches a worker waiting on cond_, the eventfds one inside poll(). As it
// joins both workers, a callback running on one of them must not get here.
void SimUart::retire() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(stopping_) return;
        stopping_ = true;
    }
    cond_.notify_all();
    if(fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    wake(rx_wake_);
    wake(tx_wake_);
    if(rx_thread_.joinable()) rx_thread_.join();
    if(tx_thread_.joinable()) tx_thread_.join();
}

void SimUart::set_tx_callback(KivoHalSerialCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    tx_callback_ = callback;
    tx_context_ = context;
}

void SimUart::set_rx_callback(KivoHalSerialCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_callback_ = callback;
    rx_context_ = context;
}

// Returns false while an earlier transfer is pending. If the socket takes 600 of 1000 bytes, the
// worker is given data + 600 and a size of 400, and data must stay valid until the transfer
// completes. With nothing wired there is no worker, so the transfer stays pending.
bool SimUart::dma_tx(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(tx_pending_) return false;
        tx_pending_ = true;
    }
    // What the socket takes at once has left: the worker only waits for the rest.
    size_t sent = 0;
    if(fd_ >= 0) {
        ssize_t n = send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(n > 0) sent = static_cast<size_t>(n);
    }
    KivoHalSerialCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(sent == size) {
            tx_pending_ = false;
            callback = tx_callback_;
            context = tx_context_;
        } else {
            tx_data_ = data + sent;
            tx_size_ = size - sent;
        }
    }
    cond_.notify_all();
    if(callback) {
        // A transfer this fast completes before the caller goes on.
        IsrGuard isr;
        callback(handle, context);
    }
    return true;
}

// Refused while a receive is armed or the worker still uses the last buffer. If the full size is
// already waiting, the callback runs on this thread before the call returns; otherwise buffer must
// stay valid until the receive completes or dma_rx_stop() returns.
bool SimUart::dma_rx(uint8_t* buffer, size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(rx_armed_ || rx_busy_) return false;
    }
    // Bytes already waiting are taken at once: no round trip to the worker.
    size_t got = 0;
    if(fd_ >= 0 && rx_available() >= size) {
        ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
        if(n > 0) got = static_cast<size_t>(n);
    }
    KivoHalSerialCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(got == size) {
            callback = rx_callback_;
            context = rx_context_;
        } else {
            rx_buffer_ = buffer + got;
            rx_size_ = size - got;
            rx_armed_ = true;
        }
    }
    cond_.notify_all();
    if(callback) {
        IsrGuard isr;
        callback(handle, context);
    }
    return true;
}

// Returns when the worker has let go of the buffer and its callback has ended, so calling it from
// that callback would wait for itself. The new generation voids the transfer the worker copied. A
// wake sent while no receive runs stays in the eventfd; the next receive drains it, finds its own
// generation unchanged and goes on.
void SimUart::dma_rx_stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    rx_armed_ = false;
    rx_generation_++;
    if(rx_wake_ >= 0) wake(rx_wake_);
    cond_.wait(lock, [this] { return (!rx_busy_ && !rx_in_callback_) || stopping_; });
}

// A negative timeout_ms waits without limit; 0 allows no waiting, so whatever does not fit at once
// makes the call fail. On false, part of the data may already have left. wake_fd lets retire()
// interrupt the wait.
bool SimUart::write_all(const uint8_t* data, size_t size, int wake_fd, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while(sent < size) {
        // MSG_NOSIGNAL makes a closed peer an error return; without it the process would be sent
        // SIGPIPE.
        ssize_t n = send(fd_, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if(n < 0 && errno != EAGAIN && errno != EINTR) {
            // The peer is gone: like a line whose CTS never comes back.
            if(timeout_ms < 0) {
                std::unique_lock<std::mutex> lock(mutex_);
                cond_.wait(lock, [this] { return stopping_; });
            }
            return false;
        }
        int wait_ms = -1;
        if(timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if(left <= 0) return false;
            wait_ms = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
        if(wake_fd >= 0 && (fds[1].revents & POLLIN)) {
            drain_wake(wake_fd);
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return false;
        }
    }
    return true;
}

void SimUart::tx_worker() {
    for(;;) {
        const uint8_t* data;
        size_t size;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait(lock, [this] { return stopping_ || (tx_pending_ && tx_data_); });
            if(stopping_) return;
            data = tx_data_;
            size = tx_size_;
            tx_data_ = nullptr; // taken by this worker
        }
        // An unlimited write_all() fails only when the port is being retired, so the worker can
        // end here.
        if(!write_all(data, size, tx_wake_, -1)) return;
        KivoHalSerialCallback callback;
        void* context;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared before the callback runs, so that the callback can start the next dma_tx().
            // tx_wait_complete() may therefore return while the callback is still running.
            tx_pending_ = false;
            callback = tx_callback_;
            context = tx_context_;
        }
        cond_.notify_all();
        if(callback) {
            IsrGuard isr;
            callback(handle, context);
        }
    }
}

void SimUart::rx_worker() {
    bool peer_gone = false;
    for(;;) {
        uint8_t* buffer;
        size_t size;
        uint32_t generation;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cond_.wait(lock, [this] { return stopping_ || rx_armed_; });
            if(stopping_) return;
            rx_busy_ = true;
            buffer = rx_buffer_;
            size = rx_size_;
            generation = rx_generation_;
        }
        size_t got = 0;
        bool stopped = false;
        while(got < size && !stopped) {
            // poll() ignores a negative descriptor. A socket whose peer is gone would report
            // readiness at every call and turn this loop into a spin, so from then on just the
            // wake is watched.
            pollfd fds[2] = {{peer_gone ? -1 : fd_, POLLIN, 0}, {rx_wake_, POLLIN, 0}};
            poll(fds, 2, -1);
            if(fds[1].revents & POLLIN) {
                drain_wake(rx_wake_);
                std::lock_guard<std::mutex> lock(mutex_);
                stopped = stopping_ || generation != rx_generation_;
                continue;
            }
            if(peer_gone) continue;
            ssize_t n = recv(fd_, buffer + got, size - got, MSG_DONTWAIT);
            if(n > 0) {
                got += static_cast<size_t>(n);
            } else if(n == 0 || (errno != EAGAIN && errno != EINTR)) {
                peer_gone = true; // nothing more will ever arrive
            }
        }
        KivoHalSerialCallback callback = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A stop may have come after the last byte was read; comparing the generation again
            // under the lock keeps a cancelled receive from making a callback.
            if(!stopped && generation == rx_generation_ && !stopping_) {
                rx_armed_ = false;
                callback = rx_callback_;
                context = rx_context_;
            }
            // A new transfer may be started from now on, even from the
            // callback's consequences; a stop still waits for the callback.
            rx_busy_ = false;
            // Set under the same lock that clears rx_busy_; with a gap between the two,
            // dma_rx_stop() could return before the callback has run.
            rx_in_callback_ = callback != nullptr;
        }
        cond_.notify_all();
        if(callback) {
            {
                IsrGuard isr;
                callback(handle, context);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                rx_in_callback_ = false;
            }
            cond_.notify_all();
        }
    }
}

bool SimUart::tx(const uint8_t* data, size_t size, uint32_t timeout_ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(tx_pending_ || stopping_) return false;
    }
    if(fd_ < 0) return true;
    // Capped so that the cast cannot turn negative, which write_all() takes as no limit:
    // 0xFFFFFFFF becomes 2147483647 ms, just under 25 days.
    return write_all(data, size, -1, static_cast<int>(KIVO_MIN(timeout_ms, 0x7FFFFFFFU)));
}

bool SimUart::tx_wait_complete(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !tx_pending_; });
}

size_t SimUart::rx_available() {
    if(fd_ < 0) return 0;
    int count = 0;
    if(ioctl(fd_, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
}

bool SimUart::rx_byte(uint8_t* byte) {
    if(fd_ < 0) return false;
    return recv(fd_, byte, 1, MSG_DONTWAIT) == 1;
}

// Reads until nothing is waiting or the peer has closed; a backlog of 10000 bytes takes at least
// three reads with this buffer.
void SimUart::discard() {
    if(fd_ < 0) return;
    uint8_t scratch[4096];
    while(recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {
    }
}

std::shared_ptr<SimUart> uart_current(KivoHalSerialId id) {
    kivo_check(id < KivoHalSerialIdMax);
    std::lock_guard<std::mutex> lock(g_ports_mutex);
    if(!g_ports[id]) g_ports[id] = std::make_shared<SimUart>(-1);
    return g_ports[id];
}

// retire() runs after g_ports_mutex is released: it joins the workers, and a callback still
// running on one might ask uart_current() for a port.
void uart_replace(KivoHalSerialId id, std::shared_ptr<SimUart> uart) {
    kivo_check(id < KivoHalSerialIdMax);
    std::shared_ptr<SimUart> old;
    {
        std::lock_guard<std::mutex> lock(g_ports_mutex);
        old = std::move(g_ports[id]);
        g_ports[id] = std::move(uart);
    }
    // A firmware that still holds the old port sees a wire that went dead.
    if(old) old->retire();
}

} // namespace sim

extern "C" {

// A port has one handle at a time; a second acquire before the release fails the check. After
// uart_replace() the handle still keeps the old SimUart alive, and the new one is reached by
// releasing and acquiring again.
KivoHalSerialHandle* kivo_hal_serial_control_acquire(KivoHalSerialId id) {
    auto uart = sim::uart_current(id);
    kivo_check(uart->handle == nullptr);
    auto* handle = new KivoHalSerialHandle{id, uart, 0, false};
    uart->handle = handle;
    return handle;
}

void kivo_hal_serial_control_release(KivoHalSerialHandle* handle) {
    kivo_check(handle);
    handle->uart->set_tx_callback(nullptr, nullptr);
    handle->uart->set_rx_callback(nullptr, nullptr);
    handle->uart->handle = nullptr;
    delete handle;
}

void kivo_hal_serial_init(KivoHalSerialHandle* handle, uint32_t baud_rate) {
    kivo_check(handle && baud_rate);
    // The host link runs as fast as the host moves bytes; the rate is kept for reference.
    handle->baud_rate = baud_rate;
}

// Waits as dma_rx_stop() does and so must not be called from the worker's receive callback. A
// transmit in progress is left to finish.
void kivo_hal_serial_deinit(KivoHalSerialHandle* handle) {
    kivo_check(handle);
    handle->uart->dma_rx_stop();
    handle->baud_rate = 0;
}

void kivo_hal_serial_set_flow_control(KivoHalSerialHandle* handle, bool enable) {
    kivo_check(handle);
    // The socket's back-pressure is the flow control; it cannot be switched off.
    handle->flow_control = enable;
}

void kivo_hal_serial_set_tx_complete_callback(
    KivoHalSerialHandle* handle,
    KivoHalSerialCallback callback,
    void* context) {
    kivo_check(handle);
    handle->uart->set_tx_callback(callback, context);
}

void kivo_hal_serial_set_rx_complete_callback(
    KivoHalSerialHandle* handle,
    KivoHalSerialCallback callback,
    void* context) {
    kivo_check(handle);
    handle->uart->set_rx_callback(callback, context);
}

bool kivo_hal_serial_dma_tx(KivoHalSerialHandle* handle, const uint8_t* data, size_t size) {
    kivo_check(handle && data && size);
    return handle->uart->dma_tx(data, size);
}

bool kivo_hal_serial_dma_rx(KivoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    kivo_check(handle && buffer && size);
    return handle->uart->dma_rx(buffer, size);
}

void kivo_hal_serial_dma_rx_stop(KivoHalSerialHandle* handle) {
    kivo_check(handle);
    handle->uart->dma_rx_stop();
}

bool kivo_hal_serial_tx(KivoHalSerialHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    kivo_check(handle && data && size);
    return handle->uart->tx(data, size, timeout_ms);
}

bool kivo_hal_serial_tx_wait_complete(KivoHalSerialHandle* handle, uint32_t timeout_ms) {
    kivo_check(handle);
    return handle->uart->tx_wait_complete(timeout_ms);
}

size_t kivo_hal_serial_rx_available(KivoHalSerialHandle* handle) {
    kivo_check(handle);
    return handle->uart->rx_available();
}

bool kivo_hal_serial_rx_byte(KivoHalSerialHandle* handle, uint8_t* byte) {
    kivo_check(handle && byte);
    return handle->uart->rx_byte(byte);
}

void kivo_hal_serial_discard(KivoHalSerialHandle* handle) {
    kivo_check(handle);
    handle->uart->discard();
}

} // extern "C"
