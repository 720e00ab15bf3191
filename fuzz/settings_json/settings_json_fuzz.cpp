// Settings files and JSON configurations are read from the SD card, where
// anybody can put anything. Every reader runs on the input as a file, and as
// the temporary file of an interrupted write: none may crash, and a settings
// load must always end with a record that its settings accept.
#include "settings_fixture.h"

#include <fuzz_boot.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/json/json_config.h>

#include <cstring>

using namespace settings_test;

namespace {

Storage* g_storage = nullptr;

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
    fuzz_check(volume_valid(nullptr, record.volume));
    fuzz_check(port_valid(nullptr, record.server.port));
    fuzz_check(server_valid(nullptr, &record.server));
    fuzz_check(strlen(record.name) < sizeof(record.name));
    fuzz_check(host_valid(nullptr, record.host));
    fuzz_check(setting_provider_save(provider, &kRecordSetting, &record));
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime_with_init();
    fuzz_boot_storage("settings_json_fuzz");
    g_storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size));
    read_settings();
    fuzz_check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size));
    read_config();

    // The input as the new content of an interrupted write, next to a cut file.
    fuzz_check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json", data, size / 2));
    fuzz_check(storage_simply_write_entire_file(g_storage, "/ext/fuzz.json.tmp", data, size));
    read_settings();
    fuzz_check(!storage_file_exists(g_storage, "/ext/fuzz.json.tmp"));
    return 0;
}
