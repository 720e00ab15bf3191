// Frames from the co-processor on channel 7 as the TLS signing client
// receives them (the input split into frames by its first bytes). The
// receiver never blocks, and what it queues is one whole, consistent answer.
#include <fuzz_boot.h>
#include <kivo.h>
#include <tls_crypto_client.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    kivo_log_set_level(KivoLogLevelNone);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TlsCryptoClient* client = tls_crypto_client_alloc(nullptr);
    size_t pos = 0;
    while(pos + 2 <= size) {
        size_t len = ((size_t)data[pos] << 8 | data[pos + 1]) % 1020;
        pos += 2;
        if(len == 0 || len > size - pos) len = size - pos;
        if(len == 0) break;
        tls_crypto_client_rx_callback(data + pos, len, client);
        pos += len;
    }
    TlsCryptoMessageGeneric answer;
    size_t answers = 0;
    while(tls_crypto_client_take_answer(client, &answer)) {
        fuzz_check(answer.data_size <= TLS_CRYPTO_MAX_DATA_SIZE);
        fuzz_check(++answers <= 1);
    }
    return 0;
}
