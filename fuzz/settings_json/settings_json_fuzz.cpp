// Settings files and JSON configurations are read from the SD card, where
// anybody can put anything. Every reader runs on the input as a file, and as
// the temporary file of an interrupted write: none may crash, and a settings
// load must always end with a record that its settings accept.
#include "settings_fixture.h"

#include <fatfs_host.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/json/json_config.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace settings_test;

namespace {

Storage* g_storage = nullptr;
char g_root[] = "/tmp/settings_json_fuzz_XXXXXX";

void check(bool condition) {
    if(!condition) __builtin_trap();
}

bool migrate_to_2(SettingProvider* provider) {
    // Something a migration does: move a member.
    cJSON* values = setting_provider_get_json_values(provider);
    return values != nullptr;
}

const SettingProviderMigration kMigrations[] = {{2, migrate_to_2}};

void read_settings(void) {
    OwnedRecord record;
    SettingProvider* provider = setting_provider_alloc("/ext/fuzz.json", 2, kMigrations, 1);
    setting_provider_open(provider);
    setting_provider_load(provider, &kRecordSetting, &record);
    check(volume_valid(nullptr, record.volume));
    check(port_valid(nullptr, record.server.port));
    check(server_valid(nullptr, &record.server));
    check(strlen(record.name) < sizeof(record.name));
    check(host_valid(nullptr, record.host));
    check(setting_provider_save(provider, &kRecordSetting, &record));
    setting_provider_close(provider);
    setting_provider_free(provider);
}

void read_config(void) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, "/ext/fuzz.json") != JsonConfigStatusError) {
        int value = 0;
        const int int_default = 3;
        float number = 0;
        const float number_default = 0.5f;
        KivoString* text = kivo_string_alloc();
        json_config_read_int(config, "volume", &value, &int_default);
        json_config_read_number(config, "gain", &number, &number_default);
        json_config_read_str(config, "name", text, "x");
        json_config_read_int(config, "name", &value, nullptr);
        json_config_write_bool(config, "enabled", true);
        kivo_string_free(text);
    }
    json_config_free(config);
}

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    kivo_init();
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);

    check(mkdtemp(g_root) != nullptr);
    std::atexit([] { std::filesystem::remove_all(g_root); });
    std::string card = std::string(g_root) + "/sdcard";
    FatfsHostConfig config = {};
    config.root = card.c_str();
    config.create = true;
    check(fatfs_host_configure(&config) == FR_OK);

    KivoThread* storage = kivo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    kivo_thread_set_appid(storage, "storage");
    kivo_thread_start(storage);
    g_storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size));
    read_settings();
    check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size));
    read_config();

    // The input as the new content of an interrupted write, next to a cut file.
    check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size / 2));
    check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json.tmp", data, size));
    read_settings();
    check(!storage_file_exists(g_storage, "/ext/fuzz.json.tmp"));
    return 0;
}
