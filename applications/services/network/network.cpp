/*
 * Starts lwIP's TCP/IP thread at system start and publishes a record once it runs, so that opening
 * the record can serve as waiting for the stack. It also wraps lwIP's per-thread setup and holds
 * the DNS server setting.
 */
#include "network.h"

#include <kivo.h>

#include "lwip/api.h"
#include "lwip/tcpip.h"

#define TAG "Network"

namespace {

// Only the pointer is kept, so a string passed to the setter must stay valid while it is in use.
const char* g_dns_server = "udp://8.8.8.8:53";

void tcpip_init_done(void* context) {
    kivo_semaphore_release(static_cast<KivoSemaphore*>(context));
}

} // namespace

extern "C" {

void network_on_system_start(void) {
    kivo_check(!kivo_record_exists(RECORD_NETWORK));
    // Starts empty, so the acquire below blocks until tcpip_init_done runs on the stack's thread.
    KivoSemaphore* started = kivo_semaphore_alloc(1, 0);
    tcpip_init(tcpip_init_done, started);
    kivo_check(kivo_semaphore_acquire(started, KivoWaitForever) == KivoStatusOk);
    kivo_semaphore_free(started);
    kivo_record_create(RECORD_NETWORK, nullptr);
    KIVO_LOG_I(TAG, "TCP/IP stack started");
}

void network_init_current_thread(void) {
    netconn_thread_init();
}

void network_deinit_current_thread(void) {
    netconn_thread_cleanup();
}

const char* network_get_dns_server(void) {
    return g_dns_server;
}

void network_set_dns_server(const char* url) {
    kivo_check(url);
    g_dns_server = url;
}

} // extern "C"
