#include "host_boot.h"

#include <fatfs_host.h>
#include <kivo.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kMemoryFolder = "/dev/shm";

std::string g_temp_folder;
std::string g_card_root;

int32_t host_boot_init_thread(void*) {
    kivo_background();
}

/* A fresh card in a new folder below `base`. */
const char* make_card(const char* base, const char* name) {
    std::string pattern = std::string(base) + "/" + name + "_XXXXXX";
    if(!mkdtemp(pattern.data())) std::abort();
    g_temp_folder = pattern;
    // Only the folder made here is ever removed.
    std::atexit([] { std::filesystem::remove_all(g_temp_folder); });
    g_card_root = g_temp_folder + "/sdcard";
    FatfsHostConfig config = {};
    config.root = g_card_root.c_str();
    config.create = true;
    if(fatfs_host_configure(&config) != FR_OK) std::abort();
    return g_card_root.c_str();
}

} // namespace

extern "C" {

void host_boot_runtime(void) {
    kivo_init();
    kivo_run_detached();
}

void host_boot_runtime_with_init(void) {
    host_boot_runtime();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, host_boot_init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
}

const char* host_boot_card(const char* name) {
    return make_card("/tmp", name);
}

const char* host_boot_memory_card(const char* name) {
    // The host's shared-memory folder is a file system in memory where there is one.
    return make_card(access(kMemoryFolder, W_OK | X_OK) == 0 ? kMemoryFolder : "/tmp", name);
}

const char* host_boot_card_root(void) {
    return g_card_root.c_str();
}

Storage* host_boot_storage_service(void) {
    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage); // returns once the service waits for messages
    return static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
}

Storage* host_boot_storage(const char* name) {
    host_boot_card(name);
    return host_boot_storage_service();
}

Storage* host_boot_memory_storage(const char* name) {
    host_boot_memory_card(name);
    return host_boot_storage_service();
}

} // extern "C"
