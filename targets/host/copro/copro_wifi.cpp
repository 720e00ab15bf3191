/*
 * Plays the co-processor's radio: it answers the board's Wi-Fi requests from a list of simulated
 * access points and joins the board's data frames to a simulated LAN. Requests pass from
 * on_receive to handle, which changes the association and sends the answer; frames pass through
 * frame_from_board and frame_to_board while the link is up. The association has two flags,
 * associated_ and link_up_, so a lost link can be told from a disconnection. mutex_ guards them
 * with the access points and counters, and must be free when report is called, since report locks
 * it.
 */
#include "copro_wifi.h"

#include <cstring>
#include <sstream>
#include <thread>

namespace copro {

namespace {

using namespace std::chrono_literals;

/* Data frames leave room in the send queue for control answers. */
constexpr size_t kDataQueueLimit = 48;
// The longest a LAN frame waits for room before it is dropped.
constexpr auto kDataQueueWait = 200ms;

AccessPoint default_access_point() {
    AccessPoint ap;
    ap.ssid = "PlumoNet";
    ap.security = WifiSecurityModeWpa2;
    ap.rssi = -45;
    ap.passphrase = "plumo-sim";
    return ap;
}

// A field that fills its whole array has no terminator, so the length is bounded by the array.
std::string field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Recognises IPv4 over Ethernet carrying UDP to port 67. The IP header length is read from the
// frame because options move the ports: a first byte of 0x45 gives 5 * 4 = 20, which puts the
// destination port at bytes 36 and 37. The second size test covers headers longer than 20 bytes.
bool is_dhcp_request(const uint8_t* frame, size_t size) {
    if(size < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    const uint8_t* ip = frame + 14;
    size_t header = size_t(ip[0] & 0x0F) * 4;
    if(ip[9] != 17 || size < 14 + header + 4) return false;
    return ip[header + 2] == 0 && ip[header + 3] == 67;
}

} // namespace

WifiControlChannel::WifiControlChannel(WifiOptions options)
    : Channel(IntercomChannelIdWifiControl),
      access_points_(std::move(options.access_points)) {
    memcpy(mac_, options.mac, sizeof(mac_));
    if(access_points_.empty()) access_points_.push_back(default_access_point());
    uint8_t n = 1;
    for(auto& ap : access_points_) {
        // A BSSID whose first and last bytes are both zero counts as unset. The first such network
        // gets 02:A0:00:00:00:01, the next one ends in 02; n doesn't advance for networks that
        // bring their own.
        if(ap.bssid[0] == 0 && ap.bssid[5] == 0) {
            const uint8_t bssid[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, n++};
            memcpy(ap.bssid, bssid, 6);
        }
    }
    SimSlirpConfig config;
    sim_slirp_config_default(&config);
    config.mtu = WIFI_MTU;
    config.name = "wifi";
    slirp_ = sim_slirp_alloc(&config, frame_to_board, this);
    // Forwards need the LAN, so they come after its allocation.
    for(const auto& forward : options.forwards) add_forward(forward);
}

WifiControlChannel::~WifiControlChannel() {
    // Done in the body, while the mutex and counters that frame_to_board uses still exist.
    sim_slirp_free(slirp_);
}

// Only the connection is forgotten; access points, counters and the test switches such as held
// answers stay as they were.
void WifiControlChannel::on_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    associated_ = false;
    link_up_ = false;
}

// Each answer has the full fixed size: a shorter body is followed by zeros and a longer one is
// cut. The scan case calls this with mutex_ held, so nothing in here may lock it.
void WifiControlChannel::answer(uint8_t type, WifiStatus status, const void* body, size_t body_size) {
    static_assert(sizeof(WifiResponse) == WIFI_RESPONSE_SIZE, "responses are 1016 bytes");
    WifiResponse response = {};
    response.type = type;
    response.status = static_cast<uint8_t>(status);
    if(body) memcpy(response.body, body, std::min(body_size, sizeof(response.body)));
    if(!copro()->send(id(), &response, sizeof(response))) copro()->log("wifi: answer not sent");
}

// Sends the board a backend message it didn't ask for. The details are copied under the lock and
// sent after it. current_ outlives the association, so a Disconnected report still names the last
// network.
void WifiControlChannel::report(WifiBackendState state) {
    WifiBackendInfo info = {};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info.state = static_cast<uint8_t>(state);
        memcpy(info.bssid, current_.bssid, 6);
        info.rssi = current_.rssi;
        info.channel = current_.channel;
    }
    answer(WifiRequestTypeBackendInfo, WifiStatusOk, &info, sizeof(info));
}

void WifiControlChannel::on_receive(const uint8_t* data, size_t size) {
    static_assert(sizeof(WifiRequest) == WIFI_REQUEST_SIZE, "requests are 100 bytes");
    if(size != sizeof(WifiRequest)) {
        copro()->log("wifi: request of " + std::to_string(size) + " bytes ignored");
        return;
    }
    WifiRequest request;
    memcpy(&request, data, sizeof(request));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Types above the maximum share the last counter, which keeps the index inside the array.
        counters_.requests[std::min<uint8_t>(request.type, WifiRequestTypeMax)]++;
        last_request_.assign(data, data + size);
    }
    // A silent radio still counts and keeps the request but doesn't act on it, so a Connect leaves
    // the association unchanged.
    if(silent_) return;
    handle(request);
    memset(&request, 0, sizeof(request));
}

void WifiControlChannel::handle(const WifiRequest& request) {
    switch(request.type) {
    case WifiRequestTypeInit:
        answer(request.type, WifiStatusOk, mac_, sizeof(mac_));
        return;
    case WifiRequestTypeScan: {
        WifiScanResults results = {};
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = std::min<size_t>(access_points_.size(), WIFI_SCAN_RESULTS_MAX);
        for(size_t i = 0; i < n; i++) {
            const auto& ap = access_points_[i];
            // One byte less than the field, so the zeroed array always leaves a terminator.
            memcpy(results.results[i].ssid, ap.ssid.data(), std::min<size_t>(ap.ssid.size(), WIFI_SSID_SIZE - 1));
            results.results[i].security_mode = ap.security;
            // Sent as the two's complement byte: -45 goes out as 211.
            results.results[i].rssi = static_cast<uint8_t>(ap.rssi);
        }
        // Like the radio's firmware, the count is of all networks found,
        // which may be more than the entries the message holds.
        results.count = static_cast<uint8_t>(std::min<size_t>(access_points_.size(), 255));
        answer(request.type, WifiStatusOk, &results, sizeof(results));
        return;
    }
    case WifiRequestTypeConnect: {
        std::string ssid = field(request.ssid, sizeof(request.ssid));
        std::string passphrase = field(request.passphrase, sizeof(request.passphrase));
        // Stays in place when no name matches. Otherwise the first network with that name decides,
        // and later ones with the same name aren't tried.
        WifiStatus status = WifiStatusAccessPointNotFound;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // This also holds while the link is lost: until give_up, a disconnect or a reset
            // clears the association, a new Connect is refused.
            if(associated_) {
                status = WifiStatusAlreadyConnected;
            } else {
                for(const auto& ap : access_points_) {
                    if(ap.ssid != ssid) continue;
                    bool open = ap.security == WifiSecurityModeOpen;
                    // A secured network needs both the same security mode and the same passphrase;
                    // an open one looks at neither.
                    if(!open && (request.security_mode != ap.security || passphrase != ap.passphrase)) {
                        status = WifiStatusAuthenticationFailed;
                    } else {
                        status = WifiStatusOk;
                        associated_ = true;
                        link_up_ = true;
                        // A copy, so later changes to the access point list don't touch the
                        // connection in use.
                        current_ = ap;
                    }
                    break;
                }
            }
        }
        std::fill(passphrase.begin(), passphrase.end(), '\0');
        copro()->log("wifi: connect to \"" + ssid + "\": " + wifi_status_name(status));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the answer is put off. The association was already made above, so frames can
            // flow before the board hears of it.
            if(connect_answers_held_) {
                held_connect_answers_.push_back(status);
                return;
            }
        }
        answer(request.type, status);
        // The board gets the answer to its request first and the Connected report second; a
        // refusal brings no report.
        if(status == WifiStatusOk) report(WifiBackendStateConnected);
        return;
    }
    case WifiRequestTypeDisconnect: {
        WifiStatus status;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tells the board whether there was anything to leave. Unlike give_up, this path sends
            // only the answer and no backend report.
            status = associated_ ? WifiStatusOk : WifiStatusAlreadyDisconnected;
            associated_ = false;
            link_up_ = false;
        }
        answer(request.type, status);
        return;
    }
    default:
        answer(request.type, WifiStatusError);
        return;
    }
}

// Loses the link but keeps the association, from which either restore or give_up leads on. With no
// link to lose it returns false and sends nothing.
bool WifiControlChannel::drop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!associated_ || !link_up_) return false;
        link_up_ = false;
    }
    report(WifiBackendStateReconnecting);
    return true;
}

// Undoes drop without a new Connect; valid only while associated with the link down.
bool WifiControlChannel::restore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!associated_ || link_up_) return false;
        link_up_ = true;
    }
    report(WifiBackendStateConnected);
    return true;
}

// Ends a lost connection for good. It needs a drop first: with the link still up it returns false.
bool WifiControlChannel::give_up() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!associated_ || link_up_) return false;
        associated_ = false;
    }
    report(WifiBackendStateDisconnected);
    return true;
}

void WifiControlChannel::set_silent(bool silent) {
    silent_ = silent;
}

void WifiControlChannel::set_connect_answers_held(bool held) {
    std::vector<WifiStatus> late;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connect_answers_held_ = held;
        // Taken out under the lock but sent below without it, since report locks mutex_ again. The
        // answers go out in the order the requests came.
        if(!held) late.swap(held_connect_answers_);
    }
    for(WifiStatus status : late) {
        answer(WifiRequestTypeConnect, status);
        if(status == WifiStatusOk) report(WifiBackendStateConnected);
    }
}

// Puts the radio in the connected state without an answer, a report or a check of credentials, and
// replaces any association there was. An unknown name changes nothing and gives false.
bool WifiControlChannel::associate_unannounced(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(const auto& ap : access_points_) {
        if(ap.ssid != ssid) continue;
        associated_ = true;
        link_up_ = true;
        current_ = ap;
        return true;
    }
    return false;
}

// Off means that frame_from_board drops the board's DHCP requests; other traffic passes.
void WifiControlChannel::set_dhcp(bool enabled) {
    dhcp_ = enabled;
}

// Replaces the entry of the same name or adds a new one. The BSSID is stored as given, as only the
// constructor fills in missing ones. A changed passphrase counts from the next Connect.
void WifiControlChannel::set_access_point(const AccessPoint& access_point) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(auto& ap : access_points_) {
        if(ap.ssid == access_point.ssid) {
            ap = access_point;
            return;
        }
    }
    access_points_.push_back(access_point);
}

// The board stays associated if it was using this network, but it can't find it again after a
// disconnect.
bool WifiControlChannel::remove_access_point(const std::string& ssid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(auto it = access_points_.begin(); it != access_points_.end(); ++it) {
        if(it->ssid == ssid) {
            access_points_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<AccessPoint> WifiControlChannel::access_points() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return access_points_;
}

uint16_t WifiControlChannel::add_forward(const WifiForward& forward) {
    // The result is logged and returned in place of the requested host port; zero means there is
    // no forward.
    uint16_t port = sim_slirp_add_forward(slirp_, forward.udp, "127.0.0.1", forward.host_port, forward.device_port);
    if(port && copro())
        copro()->log("wifi: forwarding 127.0.0.1:" + std::to_string(port) + " to device port " +
                     std::to_string(forward.device_port));
    return port;
}

bool WifiControlChannel::set_host(const std::string& name, const std::string& address) {
    return sim_slirp_hosts_set(slirp_, name.c_str(), address.c_str());
}

bool WifiControlChannel::associated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return associated_;
}

std::string WifiControlChannel::associated_ssid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked because current_ keeps the last network after a disconnect.
    return associated_ ? current_.ssid : std::string();
}

WifiCounters WifiControlChannel::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<uint8_t> WifiControlChannel::last_request() const {
    // The raw bytes of the last request of the right size, also when silent; empty before the
    // first.
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
}

std::string WifiControlChannel::describe() const {
    std::ostringstream out;
    std::lock_guard<std::mutex> lock(mutex_);
    out << "association: ";
    if(!associated_)
        out << "none";
    else
        out << "\"" << current_.ssid << "\"" << (link_up_ ? "" : " (lost)");
    out << "\ndhcp: " << (dhcp_ ? "on" : "off") << (silent_ ? "\nanswers: off" : "");
    out << "\nframes: " << counters_.frames_from_board << " in, " << counters_.frames_to_board << " out, "
        << counters_.frames_dropped << " dropped";
    return out.str();
}

void WifiControlChannel::frame_from_board(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a link nothing gets through, and the DHCP filter applies only while DHCP is off.
        // Both cases count as dropped.
        if(!link_up_ || (!dhcp_ && is_dhcp_request(data, size))) {
            counters_.frames_dropped++;
            return;
        }
        counters_.frames_from_board++;
    }
    // Called with mutex_ released, because frame_to_board takes it on the LAN's side and the two
    // could otherwise block each other.
    sim_slirp_input(slirp_, data, size);
}

/* On the LAN's thread: waits a little for room rather than dropping, so
 * that a bulk transfer is paced by the link instead of by retransmissions. */
void WifiControlChannel::frame_to_board(const uint8_t* frame, size_t size, void* context) {
    // The LAN hands back the pointer given to sim_slirp_alloc in the constructor.
    auto* self = static_cast<WifiControlChannel*>(context);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if(!self->link_up_ || size > WIFI_FRAME_SIZE_MAX) {
            self->counters_.frames_dropped++;
            return;
        }
    }
    // The wait runs without mutex_, so requests and board frames are still handled meanwhile.
    Copro* copro = self->copro();
    auto until = Copro::Clock::now() + kDataQueueWait;
    while(copro->queued() >= kDataQueueLimit && Copro::Clock::now() < until) std::this_thread::sleep_for(100us);
    // The queue is looked at again because the wait may have ended by time rather than by room. A
    // frame that finds 48 or more queued is dropped, which keeps the remaining places for control
    // answers.
    bool sent = copro->queued() < kDataQueueLimit && copro->send(IntercomChannelIdWifiData, frame, size);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if(sent)
        self->counters_.frames_to_board++;
    else
        self->counters_.frames_dropped++;
}

} // namespace copro
