#pragma once
/* Channel 8 of the co-processor: its Matter stack. Takes the certification
 * declaration and announces the backend ready, answers a Commission with the
 * pairing codes at once, reports commissioning status and fabric count as
 * they change, mirrors the switch both ways, applies the start-up mode at the
 * co-processor's next start and clears the fabrics on Reset.
 *
 * The stack is built in (a simulated controller joins through the control
 * interface), or a real Matter node on Node.js that a real controller
 * commissions (MatterOptions::node). */
#include "copro.h"
#include "copro_matter_codes.h"

#include <matter_frame.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace copro {

class MatterNode;

struct MatterOptions {
    MatterOnboarding onboarding;
    /* Where the stack keeps fabrics, switch and start-up mode across starts
     * (none: kept in memory only). */
    std::string state_path;
    /* Run the real Matter node from this folder (device.mjs); empty: the
     * built-in stack. */
    std::string node_dir;
    std::string node_storage; // MATTER_STORAGE_PATH of the node
    std::string node_log;     // the node's standard error (empty: ours)
    uint16_t node_port = 5540;
};

struct MatterState {
    bool backend_ready = false;
    size_t cd_length = 0;
    bool on = false;
    uint8_t startup_mode = 0; // MatterSwitchStartupMode
    uint8_t fabrics = 0;
    uint8_t status = 0; // MatterCommissioningStatus
    bool window_open = false;
    uint32_t frames = 0;
    uint32_t bad_frames = 0;
};

/* The folder of device.mjs in this source tree (PLUMO_MATTER_NODE_DIR in the
 * environment names another). */
std::string matter_node_default_dir();

class MatterChannel : public Channel {
public:
    explicit MatterChannel(MatterOptions options = {});
    ~MatterChannel() override;

    const char* name() const override {
        return "Matter";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;
    void on_stop() override;

    MatterState state() const;
    std::string describe() const;
    std::string manual_code() const {
        return manual_code_;
    }
    std::string qr_payload() const {
        return qr_payload_;
    }
    bool uses_node() const {
        return node_ != nullptr;
    }

    /* A controller of the built-in stack: joins while a window is open (a
     * window is open for 900 s; later, commissioning fails). False when no
     * window was open. */
    bool simulate_commissioning(bool succeed);
    /* A controller changes the switch (on, off, or toggles when -1). */
    bool controller_set(int value);

    /* From the node's bridge. */
    void node_switch_changed(bool on);
    void node_commissioning(uint8_t status);
    void node_fabrics(uint8_t count);
    void node_ready(bool on, uint8_t fabrics);
    void node_error(const std::string& message);

private:
    void send_frame(MatterIntercomFrameType type, uint8_t value = 0);
    void send_codes();
    void load();
    void save_locked() const;
    void apply_startup_locked();

    const MatterOptions options_;
    const std::string manual_code_;
    const std::string qr_payload_;
    mutable std::mutex mutex_;
    MatterState state_;
    std::vector<uint8_t> cd_;
    std::chrono::steady_clock::time_point window_opened_;
    std::unique_ptr<MatterNode> node_;
    bool node_stopped_ = false;
};

} // namespace copro
