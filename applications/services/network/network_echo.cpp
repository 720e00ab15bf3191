/*
 * Runs a TCP echo server on a thread of its own: it listens on the given port, serves one client
 * until that client closes or fails, then accepts the next. Once listening succeeds the thread
 * never ends.
 */
#include "network_echo.h"
#include "network.h"

#include <kivo.h>

#include "lwip/sockets.h"

#define TAG "NetEcho"

namespace {

/* One client at a time; each byte goes back as it came. */
int32_t network_echo_thread(void* context) {
    // The port travels inside the context pointer itself, so there is nothing to free.
    auto port = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(context));
    network_init_current_thread();
    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address part means any local interface.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    if(lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
       lwip_listen(listener, 2) != 0) {
        KIVO_LOG_E(TAG, "Cannot listen on port %u", port);
        lwip_close(listener);
        network_deinit_current_thread();
        return -1;
    }
    KIVO_LOG_I(TAG, "Echo on port %u", port);
    auto* buffer = static_cast<char*>(kivo_malloc(1460));
    for(;;) {
        int client = lwip_accept(listener, nullptr, nullptr);
        if(client < 0) continue;
        for(;;) {
            ssize_t got = lwip_recv(client, buffer, 1460, 0);
            // Zero means the peer closed the connection, a negative value an error; both end this
            // client only.
            if(got <= 0) break;
            ssize_t sent = 0;
            // A send may take fewer bytes than offered, so the rest is sent again from where it
            // stopped.
            while(sent < got) {
                ssize_t n = lwip_send(client, buffer + sent, static_cast<size_t>(got - sent), 0);
                if(n <= 0) break;
                sent += n;
            }
            if(sent < got) break;
        }
        lwip_close(client);
    }
}

} // namespace

extern "C" void network_echo_start(uint16_t port) {
    kivo_record_open(RECORD_NETWORK);
    kivo_record_close(RECORD_NETWORK);
    KivoThread* thread = kivo_thread_alloc_ex("NetEcho", 2048, network_echo_thread, reinterpret_cast<void*>(uintptr_t(port)));
    kivo_thread_start(thread);
}
