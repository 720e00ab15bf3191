/*
 * Plays the co-processor's Matter side towards the board: a switch, its start-up mode, a fabric
 * count and a commissioning state. Board frames enter through on_receive, while changes from
 * outside come either from a MatterNode, through the node_ callbacks, or, when no node runs, from
 * simulate_commissioning and controller_set. These paths update state_ under mutex_ and send
 * frames to the board after releasing it. The switch, start-up mode and fabric count are kept in a
 * small text file; the rest starts afresh on each reset, and the backend counts as ready once a
 * certification declaration has arrived.
 */
#include "copro_matter.h"
#include "copro_matter_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace copro {

namespace {

// These values go to the board and also index the tables in status_name and startup_name, so the
// order of the names must follow them.
constexpr uint8_t status_never_started = 0;
constexpr uint8_t status_started = 1;
constexpr uint8_t status_complete = 2;
constexpr uint8_t status_failed = 3;
constexpr uint8_t startup_off = 0;
constexpr uint8_t startup_on = 1;
constexpr uint8_t startup_toggle = 2;
constexpr uint8_t startup_last = 3;
constexpr auto commissioning_window = std::chrono::seconds(900);

const char* status_name(uint8_t status) {
    static const char* const names[] = {"never started", "started", "complete", "failed"};
    return status < 4 ? names[status] : "unknown";
}

const char* startup_name(uint8_t mode) {
    static const char* const names[] = {"off", "on", "toggle", "last"};
    return mode < 4 ? names[mode] : "unknown";
}

} // namespace

std::string matter_node_default_dir() {
    const char* dir = getenv("PLUMO_MATTER_NODE_DIR");
    // A variable that is set but empty counts as unset, and the directory built in at compile time
    // is used.
    if(dir && *dir) return dir;
    return PLUMO_MATTER_NODE_DIR;
}

// Both codes are computed from options_, not from the moved-from parameter, so options_ has to be
// declared before them in the class.
MatterChannel::MatterChannel(MatterOptions options)
    : Channel(IntercomChannelIdMatter),
      options_(std::move(options)),
      manual_code_(matter_manual_code(options_.onboarding)),
      qr_payload_(matter_qr_payload(options_.onboarding)) {
    load();
}

MatterChannel::~MatterChannel() {
    on_stop();
}

// May run twice, since the destructor calls it as well; the second time there is no node left to
// end.
void MatterChannel::on_stop() {
    std::unique_ptr<MatterNode> node;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The node is taken out under the lock but destroyed after it. Its reader may be waiting
        // for mutex_ in a callback, and joining it with the lock held would deadlock.
        // node_stopped_ keeps a later reset from starting another node.
        node = std::move(node_);
        node_stopped_ = true;
    }
    node.reset(); // ends the child and joins its reader, which calls into this channel
}

void MatterChannel::load() {
    if(options_.state_path.empty()) return;
    std::ifstream file(options_.state_path);
    std::string key;
    unsigned value;
    // Reads pairs such as "startup 3" until the first one that does not parse. Unknown keys and
    // out-of-range values are skipped, which leaves the defaults standing.
    while(file >> key >> value) {
        if(key == "on") state_.on = value != 0;
        if(key == "startup" && value <= startup_last) state_.startup_mode = static_cast<uint8_t>(value);
        if(key == "fabrics" && value <= 255) state_.fabrics = static_cast<uint8_t>(value);
    }
}

// The caller holds mutex_.
void MatterChannel::save_locked() const {
    if(options_.state_path.empty()) return;
    std::string temporary = options_.state_path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        // The casts to unsigned matter: a uint8_t would be written as a character, and load could
        // not read it back as a number.
        file << "on " << (state_.on ? 1 : 0) << "\nstartup " << unsigned(state_.startup_mode) << "\nfabrics "
             << unsigned(state_.fabrics) << "\n";
        if(!file) return;
    }
    std::rename(temporary.c_str(), options_.state_path.c_str());
}

// Works on the switch position loaded from the file or left by the last run. In toggle mode a
// saved "on 1" becomes off and is saved as "on 0", so the next reset turns it on again. The caller
// holds mutex_.
void MatterChannel::apply_startup_locked() {
    switch(state_.startup_mode) {
    case startup_off:
        state_.on = false;
        break;
    case startup_on:
        state_.on = true;
        break;
    case startup_toggle:
        state_.on = !state_.on;
        break;
    default: // last: as it was
        break;
    }
    save_locked();
}

void MatterChannel::send_frame(MatterIntercomFrameType type, uint8_t value) {
    MatterIntercomFrame frame;
    // Zeroed first, so the body bytes that a short frame does not use go out as zeros.
    memset(&frame, 0, sizeof(frame));
    frame.type = static_cast<uint8_t>(type);
    frame.body[0] = value; // the one-byte field of every short body
    copro()->send(IntercomChannelIdMatter, &frame, sizeof(frame));
}

void MatterChannel::send_codes() {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.type = MatterIntercomFrameTypePairingCodes;
    // snprintf cuts a code that is too long for its field and still terminates it.
    snprintf(frame.pairing_codes.qr_code, sizeof(frame.pairing_codes.qr_code), "%s", qr_payload_.c_str());
    snprintf(frame.pairing_codes.manual_code, sizeof(frame.pairing_codes.manual_code), "%s", manual_code_.c_str());
    copro()->send(IntercomChannelIdMatter, &frame, sizeof(frame));
}

// Applies the start-up mode and forgets what belonged to the last session, but keeps the fabric
// count. The board has to send its certification declaration again before the backend is ready.
void MatterChannel::on_reset() {
    bool on;
    bool start_node;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A node is started only when a directory is configured, none is running yet and on_stop
        // has not been called. A failed start leaves node_ empty, so the next reset tries again.
        start_node = !options_.node_dir.empty() && !node_ && !node_stopped_;
        state_.backend_ready = false;
        state_.window_open = false;
        state_.status = status_never_started;
        cd_.clear();
        state_.cd_length = 0;
        apply_startup_locked();
        on = state_.on;
    }
    if(start_node) {
        // Started with the co-processor's first boot, once the link exists.
        auto node = std::make_unique<MatterNode>(this, options_, on);
        if(node->running()) {
            std::lock_guard<std::mutex> guard(mutex_);
            node_ = std::move(node);
        } else {
            copro()->log("Matter: cannot start the node (is Node.js installed?)");
        }
        return;
    }
    // A running node lives on across resets and is only told the new switch position.
    if(node_) node_->set_on(on);
}

void MatterChannel::on_receive(const uint8_t* data, size_t size) {
    if(size != sizeof(MatterIntercomFrame)) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            state_.bad_frames++;
        }
        copro()->log("Matter: frame of " + std::to_string(size) + " bytes dropped");
        return;
    }
    MatterIntercomFrame frame;
    memcpy(&frame, data, sizeof(frame));
    // A unique_lock lets each case release the mutex before it logs, sends or calls the node.
    std::unique_lock<std::mutex> lock(mutex_);
    state_.frames++;
    switch(frame.type) {
    case MatterIntercomFrameTypeCdCertificate: {
        uint32_t length = frame.cd_certificate.contents_length;
        // The length comes from the board, so it is checked before it bounds the copy out of the
        // fixed-size field.
        if(length > MATTER_CD_CONTENTS_SIZE) {
            state_.bad_frames++;
            lock.unlock();
            copro()->log("Matter: certification declaration of " + std::to_string(length) + " bytes refused");
            return;
        }
        cd_.assign(frame.cd_certificate.contents, frame.cd_certificate.contents + length);
        state_.cd_length = length;
        state_.backend_ready = true;
        bool on = state_.on;
        uint8_t fabrics = state_.fabrics;
        lock.unlock();
        copro()->log("Matter: certification declaration of " + std::to_string(length) + " bytes, backend ready");
        // Ready goes first, then the current switch and fabric count, so the board catches up on
        // changes made before this point.
        send_frame(MatterIntercomFrameTypeBackendReady);
        send_frame(MatterIntercomFrameTypeSwitchState, on ? 1 : 0);
        send_frame(MatterIntercomFrameTypeFabricCountUpdate, fabrics);
        return;
    }
    case MatterIntercomFrameTypeSwitchState: {
        // The change came from the board, so no frame goes back; only the node is told.
        state_.on = frame.switch_state.value != 0;
        save_locked();
        bool on = state_.on;
        lock.unlock();
        copro()->log(std::string("Matter: switch ") + (on ? "on" : "off"));
        if(node_) node_->set_on(on);
        return;
    }
    case MatterIntercomFrameTypeSwitchStartupMode: {
        uint8_t mode = frame.switch_startup_mode.mode;
        if(mode > startup_last) {
            state_.bad_frames++;
            lock.unlock();
            copro()->log("Matter: unknown start-up mode " + std::to_string(mode) + " refused");
            return;
        }
        // Only stored here; the switch itself stays as it is until on_reset applies the mode.
        state_.startup_mode = mode;
        save_locked();
        lock.unlock();
        copro()->log(std::string("Matter: start-up mode ") + startup_name(mode) + " from the next start");
        return;
    }
    case MatterIntercomFrameTypeReset:
        // Clears the pairing state only; the switch and its start-up mode are kept.
        state_.fabrics = 0;
        state_.status = status_never_started;
        state_.window_open = false;
        save_locked();
        lock.unlock();
        copro()->log("Matter: reset, fabrics cleared");
        if(node_) node_->reset();
        send_frame(MatterIntercomFrameTypeFabricCountUpdate, 0);
        return;
    case MatterIntercomFrameTypeCommission:
        state_.window_open = true;
        // Commissioning again while the window is open restarts its time.
        window_opened_ = std::chrono::steady_clock::now();
        state_.status = status_started;
        lock.unlock();
        // The codes first: the board waits for them.
        send_codes();
        send_frame(MatterIntercomFrameTypeCommissionStatus, status_started);
        copro()->log("Matter: commissioning window open, manual code " + manual_code_);
        if(node_) node_->commission();
        return;
    default:
        state_.bad_frames++;
        lock.unlock();
        copro()->log("Matter: frame of type " + std::to_string(frame.type) + " dropped");
        return;
    }
}

// Stands in for a controller when no node runs. True means that an outcome was sent to the board,
// not that commissioning succeeded.
bool MatterChannel::simulate_commissioning(bool succeed) {
    uint8_t fabrics;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(node_ || !state_.window_open || !state_.backend_ready) return false;
        // The time limit is applied at this point: a call 901 seconds after opening reports
        // failure even when success was asked for.
        if(std::chrono::steady_clock::now() - window_opened_ > commissioning_window) succeed = false; // too late
        state_.window_open = false;
        state_.status = succeed ? status_complete : status_failed;
        // The count stops at 255, as one more would wrap the byte to 0.
        if(succeed && state_.fabrics < 255) state_.fabrics++;
        save_locked();
        fabrics = state_.fabrics;
    }
    send_frame(MatterIntercomFrameTypeCommissionStatus, succeed ? status_complete : status_failed);
    if(succeed) send_frame(MatterIntercomFrameTypeFabricCountUpdate, fabrics);
    return true;
}

// A negative value toggles, 0 turns off and any other value turns on. It is refused while a node
// runs, before the backend is ready or without a fabric, since then no simulated controller could
// reach the switch.
bool MatterChannel::controller_set(int value) {
    bool on;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if(node_ || !state_.backend_ready || state_.fabrics == 0) return false;
        state_.on = value < 0 ? !state_.on : value != 0;
        save_locked();
        on = state_.on;
    }
    send_frame(MatterIntercomFrameTypeSwitchState, on ? 1 : 0);
    return true;
}

// Settles differences between the node's own state and ours: the node is right about fabrics, this
// channel about the switch. With 2 fabrics saved and 1 reported, 1 is kept.
void MatterChannel::node_ready(bool on, uint8_t fabrics) {
    bool wanted;
    bool changed;
    bool ready;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        wanted = state_.on;
        changed = state_.fabrics != fabrics;
        state_.fabrics = fabrics;
        ready = state_.backend_ready;
        save_locked();
    }
    copro()->log("Matter: node running, manual code " + manual_code_);
    // The start-up mode decided the switch; the node follows.
    if(on != wanted) {
        // Holding the lock keeps on_stop from taking the node away during the call.
        std::lock_guard<std::mutex> guard(mutex_);
        if(node_) node_->set_on(wanted);
    }
    // Before the backend is ready nothing is sent, because the reply to the certification
    // declaration carries the new count anyway.
    if(changed && ready) send_frame(MatterIntercomFrameTypeFabricCountUpdate, fabrics);
}

// The node already has this position, so only the board is told. Saving it lets start-up mode
// "last" restore it.
void MatterChannel::node_switch_changed(bool on) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_.on = on;
        save_locked();
    }
    copro()->log(std::string("Matter: a controller turned the switch ") + (on ? "on" : "off"));
    send_frame(MatterIntercomFrameTypeSwitchState, on ? 1 : 0);
}

// Any status other than started ends the attempt and closes the window. Fabric changes arrive
// separately through node_fabrics.
void MatterChannel::node_commissioning(uint8_t status) {
    if(status == status_started) return; // announced with the codes
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state_.status = status;
        state_.window_open = false;
    }
    copro()->log(std::string("Matter: commissioning ") + status_name(status));
    send_frame(MatterIntercomFrameTypeCommissionStatus, status);
}

void MatterChannel::node_fabrics(uint8_t count) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // An unchanged count is neither saved nor sent again, for instance when node_ready has
        // already recorded it.
        if(state_.fabrics == count) return;
        state_.fabrics = count;
        save_locked();
    }
    copro()->log("Matter: " + std::to_string(count) + " fabrics");
    send_frame(MatterIntercomFrameTypeFabricCountUpdate, count);
}

void MatterChannel::node_error(const std::string& message) {
    copro()->log("Matter node: " + message);
}

// Returns a copy, so the caller can read it without the lock.
MatterState MatterChannel::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::string MatterChannel::describe() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::ostringstream text;
    text << "matter: " << (node_ ? "node" : "built-in") << ", backend " << (state_.backend_ready ? "ready" : "waiting")
         << ", switch " << (state_.on ? "on" : "off") << ", start-up " << startup_name(state_.startup_mode) << ", "
         << unsigned(state_.fabrics) << " fabrics, commissioning " << status_name(state_.status)
         << (state_.window_open ? " (window open)" : "") << ", manual code " << manual_code_;
    return text.str();
}

} // namespace copro
