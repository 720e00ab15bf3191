#pragma once
/* One card and one device name for a whole test binary: the device name
 * keeps the storage record open for ever, as on the device, so the storage
 * service is started once and never stopped. Each test starts with BLE not
 * enabled. */
#include "../storage/storage_test_env.h"

#include <device_name.h>
#include <sim_board.h>

namespace ble_test {

inline storage_test::StorageService& card() {
    static storage_test::StorageService* service = [] {
        static storage_test::fs::path dir = storage_test::make_temp_dir("ble_card");
        sim::board_config().state_dir = dir.string();
        auto* started = new storage_test::StorageService();
        device_name_startup();
        return started;
    }();
    return *service;
}

inline storage_test::fs::path settings_path() {
    return card().ext() / "apps_data" / "ble" / "settings.json";
}

inline void forget_settings() {
    storage_test::fs::remove(settings_path());
}

} // namespace ble_test
