/*
 * Starts the runtime first, then optionally an Init thread, and runs the storage service on its
 * own thread over a new temporary folder, whose path is kept globally for removal at exit.
 */
#include "fuzz_boot.h"

#include <fatfs_host.h>
#include <kivo.h>
#include <storage/storage.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string g_card_root;

int32_t fuzz_init_thread(void*) {
    kivo_background();
}

} // namespace

void fuzz_boot_runtime(void) {
    kivo_init();
    kivo_run_detached();
}

void fuzz_boot_runtime_with_init(void) {
    fuzz_boot_runtime();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, fuzz_init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
}

void fuzz_boot_storage(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
    // afterwards.
    fuzz_check(mkdtemp(pattern.data()) != nullptr);
    g_card_root = pattern;
    // A handler for atexit can't capture locals, hence the global path.
    std::atexit([] { std::filesystem::remove_all(g_card_root); });
    std::string card = g_card_root + "/sdcard";
    FatfsHostConfig config = {};
    config.root = card.c_str();
    config.create = true;
    fuzz_check(fatfs_host_configure(&config) == FR_OK);
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
}
