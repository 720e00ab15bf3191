#pragma once
/* Channel 5 of the co-processor: the BLE radio, its GATT server and a
 * simulated phone. The board's system commands are answered with the
 * radio's own state in every response; service Init and Update frames fill
 * the GATT table. The phone is a local TCP port: its bytes are the phone's
 * writes to the Nordic UART Rx characteristic (one write in flight, each
 * acknowledged by the board), and what it reads are the Tx notifications.
 * A client arriving on the port connects the phone's link when the radio
 * advertises; control commands connect, disconnect, pair and unpair it. */
#include "copro.h"

#include <ble.h>
#include <ble_frame.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace copro {

struct BleOptions {
    /* Host port of the simulated phone on 127.0.0.1; 0: a free one. */
    uint16_t phone_port = 0;
    bool phone = true;
};

struct BleCounters {
    uint32_t system_requests[BleCommandCount] = {};
    uint32_t service_frames = 0;
    uint32_t bad_frames = 0;
    uint32_t phone_writes = 0;
    uint32_t notifications = 0;
    uint32_t largest_notification = 0;
    uint32_t update_answers = 0; // the board's answers to the phone's writes
};

class BleChannel : public Channel {
public:
    explicit BleChannel(BleOptions options = {});
    ~BleChannel() override;

    const char* name() const override {
        return "Ble";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;

    /* The phone's link. False when the radio is not in the state for it. */
    bool connect_phone();
    bool disconnect_phone();
    bool pair_phone();
    bool unpair_phone();
    /* "state advertising pairing paired address C0:FF:EE:00:00:01 phone 127.0.0.1:N". */
    std::string describe() const;
    uint8_t state() const;
    uint8_t pairing() const;
    std::string device_name() const;
    uint16_t phone_port() const {
        return phone_port_;
    }
    BleCounters counters() const;
    /* A characteristic's contents as the board last wrote them. */
    std::vector<uint8_t> characteristic(uint8_t service, uint8_t index) const;
    bool service_ready(uint8_t service) const;

    /* Test hooks: a raw payload on channel 5; a phone write to a
     * characteristic (a pack of one entry); answers held back. */
    bool send_raw(const std::vector<uint8_t>& payload);
    bool phone_write(uint8_t service, uint8_t index, const std::vector<uint8_t>& data);
    void set_answers_held(bool held);
    /* Only the answers to the board's characteristic writes (notifications
     * that never get delivered). */
    void set_update_answers_held(bool held);

private:
    void answer_system(const BleIntercomFrameGeneric& frame);
    void handle_service(const BleIntercomFrameGeneric& frame);
    bool send_frame(uint8_t source, uint8_t type, uint8_t command, uint16_t service, bool result,
                    const std::vector<uint8_t>& data);
    std::vector<uint8_t> status_bytes() const;
    void notify_status();
    void phone_thread();
    void phone_wake();
    void phone_link_lost();

    mutable std::mutex mutex_;
    uint8_t state_ = BleServiceStateReset;
    uint8_t pairing_ = BlePairingStateNotPaired;
    bool bonded_ = false;
    std::string address_;
    std::string device_name_;
    bool services_ready_[BLE_SERVICE_COUNT] = {};
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> gatt_;
    BleCounters counters_;
    bool held_ = false;
    bool update_held_ = false;

    // The simulated phone.
    const bool phone_enabled_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    uint16_t phone_port_ = 0;
    bool client_connected_ = false;   // a TCP client is on the port
    bool auto_pending_ = false;       // it arrived: its link is connected once the radio advertises
    bool auto_connected_ = false;     // its arrival connected the link
    bool write_in_flight_ = false;
    std::chrono::steady_clock::time_point write_sent_at_;
    std::vector<uint8_t> to_phone_;
    bool stopping_ = false;
    std::thread phone_thread_;
};

BleChannel* ble_of(Copro& copro);

} // namespace copro
