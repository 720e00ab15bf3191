// Frames from the co-processor on channel 6 as the backup command's receiver
// takes them during a read (the input split into frames by its first
// bytes). Whatever arrives, it keeps at most the area's 20 480 bytes.
#include <crypto_backup_client.h>
#include <fuzz_boot.h>
#include <kivo.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    kivo_log_set_level(KivoLogLevelNone);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* context = crypto_backup_client_context_for_tests(); // active and empty for each input
    size_t pos = 0;
    while(pos + 2 <= size) {
        size_t len = ((size_t)data[pos] << 8 | data[pos + 1]) % 1020;
        pos += 2;
        if(len == 0 || len > size - pos) len = size - pos;
        if(len == 0) break;
        crypto_backup_client_rx_callback(data + pos, len, context);
        pos += len;
        fuzz_check(crypto_backup_client_held_for_tests(context) <= CRYPTO_BACKUP_USER_DATA_SIZE);
    }
    return 0;
}
