#include "network.h"

#include <kivo.h>

#include "lwip/api.h"
#include "lwip/tcpip.h"

#define TAG "Network"

namespace {

void tcpip_init_done(void* context) {
    kivo_semaphore_release(static_cast<KivoSemaphore*>(context));
}

} // namespace

extern "C" {

void network_on_system_start(void) {
    kivo_check(!kivo_record_exists(RECORD_NETWORK));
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

} // extern "C"
