/* The HTTP repeater: the Nordic UART service as a byte pipe to the device's
 * own web server. The phone speaks HTTP/1.1; the server sees a TCP client on
 * the loopback, registered as a relay so that the access rules apply to an
 * unpaired phone as to the LAN. */
#include "ble_i.h"

#include <mongoose.h>
#include <network.h>
#include <network_trust.h>

#include <atomic>
#include <new>
#include <string.h>

#define TAG BLE_HTTP_TAG

#define BLE_HTTP_STACK_SIZE 8192
#define BLE_HTTP_POLL_MS 1000
#define BLE_HTTP_TX_TIMEOUT_MS 2000U
#define BLE_HTTP_INIT_TIMEOUT_MS 100U
#define BLE_HTTP_TARGET_DEFAULT "tcp://127.0.0.1:80"


struct BleHttp {
    Ble* ble;
    KivoMutex* init_mutex;
    KivoThread* thread;
    std::atomic<bool> exiting;
    KivoSemaphore* rx_gate;

    /* The manager lives on the repeater thread; other threads only wake its
     * poll, under this lock while it exists. */
    KivoMutex* mgr_lock;
    bool mgr_ready;
    struct mg_mgr mgr;
    std::atomic<uint16_t> local_port; /* registered relay port, 0: none */
    struct mg_connection* conn;
    bool connected;
    uint64_t reconnect_at;
    std::atomic<bool> drop;

    /* Phone to server: the write in flight, under mgr_lock. */
    uint8_t rx[BLE_UART_PIECE_SIZE];
    size_t rx_size;
    bool rx_pending;

    /* Server to phone: kept apart from the connection, so that a reply the
     * server sends just before it closes still reaches the phone. */
    struct mg_iobuf tx;
    bool tx_waiting;
    size_t tx_piece;
    uint64_t tx_sent_ms;
    std::atomic<uint32_t> tx_done;
    bool link_connected;
};

namespace {

const char* g_target = BLE_HTTP_TARGET_DEFAULT;

/* The repeater vouches for the phone only over a paired (encrypted) link. */
bool ble_http_vouched(const BleHttp* http) {
    Ble* ble = http->ble;
    return ble->state == BleServiceStateConnected && ble->pairing == BlePairingStatePaired;
}

/* Any thread, under mgr_lock: the repeater's poll returns. */
void ble_http_wake_locked(BleHttp* http) {
    if(http->mgr_ready) mg_wakeup(&http->mgr, 0, nullptr, 0);
}

void ble_http_wake(BleHttp* http) {
    kivo_check(kivo_mutex_acquire(http->mgr_lock, KivoWaitForever) == KivoStatusOk);
    ble_http_wake_locked(http);
    kivo_mutex_release(http->mgr_lock);
}

/* BLE thread: a phone's write, one in flight at a time. */
void ble_http_rx(size_t size, const uint8_t* data, void* context) {
    auto* http = static_cast<BleHttp*>(context);
    kivo_check(kivo_semaphore_acquire(http->rx_gate, KivoWaitForever) == KivoStatusOk);
    kivo_check(kivo_mutex_acquire(http->mgr_lock, KivoWaitForever) == KivoStatusOk);
    if(http->mgr_ready) {
        size = KIVO_MIN(size, sizeof(http->rx));
        memcpy(http->rx, data, size);
        http->rx_size = size;
        http->rx_pending = true;
        ble_http_wake_locked(http);
    } else {
        // Not running: dropped, and the gate stays open for the next write.
        kivo_semaphore_release(http->rx_gate);
    }
    kivo_mutex_release(http->mgr_lock);
}

void ble_http_tx_done(void* context) {
    auto* http = static_cast<BleHttp*>(context);
    http->tx_done++;
    ble_http_wake(http);
}

/* Repeater thread: the phone's write goes to the server, then the gate opens. */
void ble_http_rx_flush(BleHttp* http) {
    if(!http->connected || http->conn == nullptr) return;
    kivo_check(kivo_mutex_acquire(http->mgr_lock, KivoWaitForever) == KivoStatusOk);
    if(http->rx_pending) {
        if(!mg_send(http->conn, http->rx, http->rx_size)) KIVO_LOG_W(TAG, "Request bytes dropped");
        http->rx_pending = false;
        kivo_semaphore_release(http->rx_gate);
    }
    kivo_mutex_release(http->mgr_lock);
}

/* Repeater thread: the server's bytes to the phone, 237 at a time, each
 * written once the last one was delivered. */
void ble_http_tx_step(BleHttp* http) {
    if(http->tx_waiting) {
        if(http->tx_done > 0) {
            http->tx_done--;
            http->tx_waiting = false;
            mg_iobuf_del(&http->tx, 0, KIVO_MIN(http->tx_piece, http->tx.len));
        } else if(mg_millis() - http->tx_sent_ms >= BLE_HTTP_TX_TIMEOUT_MS) {
            KIVO_LOG_W(TAG, "Error during send process");
            http->tx_waiting = false;
            mg_iobuf_del(&http->tx, 0, http->tx.len);
        } else {
            return;
        }
    }
    if(http->tx.len == 0) return;
    size_t piece = KIVO_MIN(http->tx.len, static_cast<size_t>(BLE_UART_PIECE_SIZE));
    http->tx_done = 0;
    if(!ble_uart_tx_data(http->ble, BleUartChannelNordic, http->tx.buf, piece)) {
        KIVO_LOG_W(TAG, "Error during send process");
        mg_iobuf_del(&http->tx, 0, http->tx.len);
        return;
    }
    http->tx_waiting = true;
    http->tx_piece = piece;
    http->tx_sent_ms = mg_millis();
}

void ble_http_forget_connection(BleHttp* http) {
    uint16_t port = http->local_port.exchange(0);
    if(port != 0) network_trust_relay_remove(port);
    http->conn = nullptr;
    http->connected = false;
}

void ble_http_handler(struct mg_connection* c, int ev, void* ev_data) {
    KIVO_UNUSED(ev_data);
    auto* http = static_cast<BleHttp*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        // Known to the web server by its port before the first byte.
        if(!network_trust_relay_add(c->loc.port, ble_http_vouched(http))) {
            KIVO_LOG_E(TAG, "No relay slot");
            c->is_closing = 1;
            break;
        }
        http->local_port = c->loc.port;
        // The link may have changed while registering: its news reaches the
        // registration either through this look or through the BLE thread's.
        network_trust_relay_set_vouched(c->loc.port, ble_http_vouched(http));
        http->connected = true;
        KIVO_LOG_I(TAG, "Connected");
        kivo_semaphore_release(http->rx_gate);
        break;
    case MG_EV_READ:
        mg_iobuf_add(&http->tx, http->tx.len, c->recv.buf, c->recv.len);
        mg_iobuf_del(&c->recv, 0, c->recv.len);
        break;
    case MG_EV_CLOSE:
        if(http->conn == c) {
            if(!http->connected) http->reconnect_at = mg_millis() + BLE_HTTP_POLL_MS;
            ble_http_forget_connection(http);
        }
        break;
    default:
        break;
    }
}

void ble_http_connect(BleHttp* http) {
    http->connected = false;
    http->conn = mg_connect(&http->mgr, g_target, ble_http_handler, http);
    if(http->conn == nullptr) http->reconnect_at = mg_millis() + BLE_HTTP_POLL_MS;
}

int32_t ble_http_thread(void* context) {
    auto* http = static_cast<BleHttp*>(context);
    network_init_current_thread();
    kivo_check(kivo_mutex_acquire(http->mgr_lock, KivoWaitForever) == KivoStatusOk);
    mg_mgr_init(&http->mgr);
    http->mgr_ready = mg_wakeup_init(&http->mgr);
    kivo_mutex_release(http->mgr_lock);
    mg_iobuf_init(&http->tx, 0, 64);
    http->reconnect_at = 0;
    http->tx_waiting = false;
    while(!http->exiting) {
        if(http->drop.exchange(false) && http->conn) {
            // Another phone must not inherit this one's half-written request.
            http->conn->is_closing = 1;
            mg_iobuf_del(&http->tx, 0, http->tx.len);
        }
        // A closed connection is opened again at once; one that could not
        // be opened after a poll's time.
        if(http->conn == nullptr && mg_millis() >= http->reconnect_at) ble_http_connect(http);
        ble_http_rx_flush(http);
        ble_http_tx_step(http);
        // While a piece waits for its delivery, its time limit is watched.
        mg_mgr_poll(&http->mgr, http->tx_waiting ? 50 : BLE_HTTP_POLL_MS);
    }
    kivo_check(kivo_mutex_acquire(http->mgr_lock, KivoWaitForever) == KivoStatusOk);
    http->mgr_ready = false;
    mg_mgr_free(&http->mgr);
    if(http->rx_pending) {
        http->rx_pending = false;
        kivo_semaphore_release(http->rx_gate);
    }
    kivo_mutex_release(http->mgr_lock);
    mg_iobuf_free(&http->tx);
    ble_http_forget_connection(http);
    KIVO_LOG_I(TAG, "Ble repeater stopped");
    return 0;
}

} // namespace

extern "C" {

void ble_http_set_target(const char* url) {
    g_target = url ? url : BLE_HTTP_TARGET_DEFAULT;
}

BleHttp* ble_http_alloc(Ble* ble) {
    auto* http = static_cast<BleHttp*>(kivo_calloc(1, sizeof(BleHttp)));
    new(&http->exiting) std::atomic<bool>(false);
    new(&http->local_port) std::atomic<uint16_t>(0);
    new(&http->drop) std::atomic<bool>(false);
    new(&http->tx_done) std::atomic<uint32_t>(0);
    http->ble = ble;
    http->init_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    http->mgr_lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    http->rx_gate = kivo_semaphore_alloc(1, 0);
    ble_uart_set_rx_callback(ble, BleUartChannelNordic, ble_http_rx, http);
    ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, ble_http_tx_done, http);
    return http;
}

void ble_http_free(BleHttp* http) {
    ble_http_stop(http);
    ble_uart_set_rx_callback(http->ble, BleUartChannelNordic, nullptr, nullptr);
    ble_uart_set_tx_done_callback(http->ble, BleUartChannelNordic, nullptr, nullptr);
    kivo_semaphore_free(http->rx_gate);
    kivo_mutex_free(http->mgr_lock);
    kivo_mutex_free(http->init_mutex);
    kivo_free(http);
}

void ble_http_start(BleHttp* http) {
    if(kivo_mutex_acquire(http->init_mutex, BLE_HTTP_INIT_TIMEOUT_MS) != KivoStatusOk) return;
    if(http->thread == nullptr) {
        KIVO_LOG_D(TAG, "Start ble repeater");
        http->exiting = false;
        http->link_connected = false;
        http->thread = kivo_thread_alloc_ex("BleHttp", BLE_HTTP_STACK_SIZE, ble_http_thread, http);
        kivo_thread_start(http->thread);
    }
    kivo_mutex_release(http->init_mutex);
}

void ble_http_stop(BleHttp* http) {
    if(kivo_mutex_acquire(http->init_mutex, BLE_HTTP_INIT_TIMEOUT_MS) != KivoStatusOk) return;
    if(http->thread != nullptr) {
        KIVO_LOG_D(TAG, "Stop ble repeater");
        http->exiting = true;
        ble_http_wake(http);
        kivo_thread_join(http->thread);
        kivo_thread_free(http->thread);
        http->thread = nullptr;
        // The gate opens again with the next connection.
        while(kivo_semaphore_acquire(http->rx_gate, 0) == KivoStatusOk) {
        }
    }
    kivo_mutex_release(http->init_mutex);
}

void ble_http_link_changed(BleHttp* http) {
    uint16_t port = http->local_port;
    if(port != 0) network_trust_relay_set_vouched(port, ble_http_vouched(http));
    bool link = http->ble->state == BleServiceStateConnected;
    if(http->link_connected && !link) {
        http->drop = true;
        ble_http_wake(http);
    }
    http->link_connected = link;
}

} // extern "C"
