#pragma once
/* Channels 1 and 2 of the co-processor: the Wi-Fi radio. It answers each
 * control request with one response of the same type, keeps a table of
 * access points in reach, reports lost, regained and given-up association,
 * and while associated bridges Ethernet frames to a simulated LAN (libslirp)
 * that reaches only the host's loopback and the configured forwards. */
#include "copro.h"

#include <sim_slirp.h>
#include <wifi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace copro {

struct AccessPoint {
    std::string ssid;
    uint8_t security = WifiSecurityModeWpa2;
    int8_t rssi = -50;
    std::string passphrase;
    uint8_t bssid[6] = {};
    uint16_t channel = 6;
};

struct WifiForward {
    bool udp = false;
    uint16_t host_port = 0; // 0: a free port
    uint16_t device_port = 0;
};

struct WifiOptions {
    std::vector<AccessPoint> access_points; // empty: one network, "PlumoNet" (wpa2, "plumo-sim")
    std::vector<WifiForward> forwards;
    uint8_t mac[6] = {0x02, 0x17, 0x91, 0x7A, 0x00, 0x01};
};

struct WifiCounters {
    uint64_t requests[WifiRequestTypeMax + 1] = {};
    uint64_t frames_to_board = 0;
    uint64_t frames_from_board = 0;
    uint64_t frames_dropped = 0;
};

class WifiControlChannel : public Channel {
public:
    explicit WifiControlChannel(WifiOptions options = {});
    ~WifiControlChannel() override;

    const char* name() const override {
        return "WifiControl";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;

    /* The access-point table. */
    void set_access_point(const AccessPoint& access_point);
    bool remove_access_point(const std::string& ssid);
    std::vector<AccessPoint> access_points() const;

    /* Association faults: lost (the radio tries to get it back), regained,
     * and given up. False when not in the state they need. */
    bool drop();
    bool restore();
    bool give_up();
    /* Faults: no answers at all; no DHCP answers on the LAN. */
    void set_silent(bool silent);
    /* A slow radio: connects are carried out, but their answers wait until
     * held is set false again (then they go out, late). */
    void set_connect_answers_held(bool held);
    /* The radio joins a network of the table on its own, telling nobody
     * (as after a connect whose answer was lost). False when not in reach. */
    bool associate_unannounced(const std::string& ssid);
    void set_dhcp(bool enabled);

    /* The LAN behind the radio. */
    uint16_t add_forward(const WifiForward& forward);
    bool set_host(const std::string& name, const std::string& address);
    SimSlirp* lan() const {
        return slirp_;
    }

    bool associated() const;
    std::string associated_ssid() const;
    std::string describe() const;
    WifiCounters counters() const;
    /* The bytes of the last request from the board. */
    std::vector<uint8_t> last_request() const;

    /* A frame from the board on channel 2. */
    void frame_from_board(const uint8_t* data, size_t size);

private:
    static void frame_to_board(const uint8_t* frame, size_t size, void* context);
    void answer(uint8_t type, WifiStatus status, const void* body = nullptr, size_t body_size = 0);
    void report(WifiBackendState state);
    void handle(const WifiRequest& request);

    mutable std::mutex mutex_;
    std::vector<AccessPoint> access_points_;
    uint8_t mac_[6];
    bool associated_ = false;
    bool link_up_ = false; // associated and not lost
    AccessPoint current_;
    std::atomic<bool> silent_{false};
    std::atomic<bool> dhcp_{true};
    bool connect_answers_held_ = false;
    std::vector<WifiStatus> held_connect_answers_;
    WifiCounters counters_;
    std::vector<uint8_t> last_request_;
    SimSlirp* slirp_ = nullptr;
};

/* Channel 2: Ethernet frames of at most 1019 bytes both ways. */
class WifiDataChannel : public Channel {
public:
    explicit WifiDataChannel(WifiControlChannel* control)
        : Channel(IntercomChannelIdWifiData),
          control_(control) {
    }
    const char* name() const override {
        return "WifiData";
    }
    void on_receive(const uint8_t* data, size_t size) override {
        control_->frame_from_board(data, size);
    }

private:
    WifiControlChannel* control_;
};

} // namespace copro
