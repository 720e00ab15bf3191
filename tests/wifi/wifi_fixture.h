#pragma once
/* The Wi-Fi service on a booted runtime: a fresh SD card, the TCP/IP stack,
 * the intercom wired to the co-processor simulator (whose radio bridges to
 * the simulated LAN), and the service thread as the start-up makes it. */
#include "../copro/board_link.h"
#include "../storage/storage_test_env.h"
#include "kivo_test.h"

#include <network.h>
#include <sim_board.h>
#include <wifi_i.h>

#include "lwip/netif.h"
#include "lwip/tcpip.h"

namespace wifi_test {

/* Short limits so that time-outs are seen quickly. */
inline const WifiTimings kTestTimings = {
    .response_timeout_ms = 1500,
    .dhcp_timeout_ms = 2000,
    .retry_first_ms = 300,
    .retry_max_ms = 1200,
};

inline void start_stack() {
    if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
}

class WifiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        state_dir_ = storage_test::make_temp_dir("wifi_state");
        sim::board_config().state_dir = state_dir_.string();
        start_stack();
        storage_ = std::make_unique<storage_test::StorageService>();
        wifi_set_timings(&kTestTimings);
    }

    void TearDown() override {
        stop_service();
        storage_.reset();
        wifi_set_timings(nullptr);
        storage_test::fs::remove_all(state_dir_);
    }

    /* A co-processor with the given radio, then the service (as at boot). */
    void start_service(copro::WifiOptions options = {}) {
        board_ = std::make_unique<copro_test::Board>(InputSwitchPositionOff, std::move(options));
        thread_ = kivo_thread_alloc_ex("WifiSrv", 4096, wifi_srv, nullptr);
        kivo_thread_set_appid(thread_, "wifi");
        kivo_thread_start(thread_);
        wifi_ = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    }

    /* The co-processor goes first, so no frame reaches a stopped service. */
    void stop_service() {
        if(!thread_) return;
        board_->copro->stop();
        kivo_record_close(RECORD_WIFI);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
        wifi_ = nullptr;
        board_.reset();
    }

    WifiInfo info() {
        WifiInfo out;
        wifi_get_info(wifi_, &out);
        return out;
    }

    bool wait_state(WifiState state, int timeout_ms = 10000) {
        return kivo_test::wait_until([&] { return info().state == state; }, timeout_ms);
    }

    copro::WifiControlChannel* radio() { return copro::wifi_of(*board_->copro); }

    /* The settings file as the host sees it. */
    std::string settings_file() {
        return storage_test::host_read(storage_->ext() / "apps_data" / "wifi" / "settings.json");
    }
    void put_settings_file(const std::string& text) {
        storage_test::host_write(storage_->ext() / "apps_data" / "wifi" / "settings.json", text);
    }

    /* The remembered network, read as the service reads it. */
    WifiSettings saved() {
        WifiSettings settings;
        KivoThread* thread = kivo_thread_alloc_ex("WifiSettings", 4096, load_settings, &settings);
        kivo_thread_set_appid(thread, "wifi"); // "/data" is the service's folder
        kivo_thread_start(thread);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        return settings;
    }

    static int32_t load_settings(void* context) {
        wifi_settings_load(static_cast<WifiSettings*>(context));
        return 0;
    }

    static WifiCredentials credentials(const char* ssid, const char* passphrase, uint8_t security) {
        WifiCredentials c = {};
        snprintf(c.ssid, sizeof(c.ssid), "%s", ssid);
        snprintf(c.passphrase, sizeof(c.passphrase), "%s", passphrase);
        c.security_mode = security;
        return c;
    }

    static WifiIpConfig dhcp() {
        WifiIpConfig config = {};
        config.mgmt = WifiIpManagementDynamic;
        config.type = WifiIpTypeV4;
        return config;
    }

    WifiStatus join_default() {
        WifiCredentials c = credentials("PlumoNet", "plumo-sim", WifiSecurityModeWpa2);
        WifiIpConfig config = dhcp();
        return wifi_connect(wifi_, &c, &config);
    }

    /* The "WL" interface as the stack sees it. */
    bool interface_up() {
        LOCK_TCPIP_CORE();
        struct netif* n = &wifi_->netif;
        bool up = netif_is_up(n) && netif_is_link_up(n);
        UNLOCK_TCPIP_CORE();
        return up;
    }

    storage_test::fs::path state_dir_;
    std::unique_ptr<storage_test::StorageService> storage_;
    std::unique_ptr<copro_test::Board> board_;
    KivoThread* thread_ = nullptr;
    Wifi* wifi_ = nullptr;
};

} // namespace wifi_test
