/*
 * Plays the BLE radio towards the board and lets a local TCP client act as the phone. Frames from
 * the board enter at on_receive, which splits them into system commands that move the radio's
 * state and service frames that fill the characteristic table. Tx updates are queued in to_phone_,
 * which phone_thread writes to the socket; bytes read from the socket go out through phone_write,
 * and the board's answer allows the next read. The receiving side and the phone thread share their
 * state under mutex_, which is released before a frame is sent. An eventfd wakes the thread when
 * something it waits for has changed.
 */
#include "copro_ble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace copro {

namespace {

using namespace std::chrono_literals;

constexpr const char* phone_address = "C0:FF:EE:00:00:01";
// Also bounds the recv buffer in phone_thread, so a chunk always fits the one-byte size field that
// phone_write fills in.
constexpr size_t uart_write_size = 237; // the Rx characteristic
// After this long without the board's answer the phone thread gives the write up and reads from
// the client again, so one lost answer cannot stall the phone for good.
constexpr auto write_answer_limit = 5s;
constexpr uint8_t nordic_service = 2;
constexpr uint8_t characteristic_slots = 3; // the most a service has
constexpr uint8_t uart_rx = 0;
constexpr uint8_t uart_tx = 1;
// Indexed by the numeric state, so the order has to follow the enum's values. describe() has the
// length and the fallback entry written in as 6 and 5; change them together.
constexpr const char* state_names[] = {"reset", "initialization", "ready", "advertising", "connected", "error"};
constexpr const char* pairing_names[] = {"unknown", "not paired", "paired"};

// Lays out header and data by hand, low byte first, so the result does not depend on the host's
// byte order or struct padding. Bytes 3 and 7 stay zero from the fill. Service 2 gives 02 00 at
// offset 4, and 300 data bytes give 2C 01 00 00 at offset 8.
std::vector<uint8_t> frame_bytes(
    uint8_t source, uint8_t type, uint8_t command, uint16_t service, bool result, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(BLE_INTERCOM_FRAME_HEADER_SIZE + data.size(), 0);
    bytes[0] = source;
    bytes[1] = type;
    bytes[2] = command;
    bytes[4] = static_cast<uint8_t>(service);
    bytes[5] = static_cast<uint8_t>(service >> 8);
    bytes[6] = result ? 1 : 0;
    uint32_t size = static_cast<uint32_t>(data.size());
    for(int i = 0; i < 4; i++) bytes[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    std::copy(data.begin(), data.end(), bytes.begin() + BLE_INTERCOM_FRAME_HEADER_SIZE);
    return bytes;
}

} // namespace

// Without the phone no descriptor is opened and no thread starts, and both descriptors stay -1.
// The same holds for the thread if the port cannot be bound: phone_port_ stays 0, while the
// board's frames are still answered.
BleChannel::BleChannel(BleOptions options)
    : Channel(IntercomChannelIdBle),
      phone_enabled_(options.phone) {
    if(!phone_enabled_) return;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted simulator bind the same port while connections of the previous run still
    // linger in the kernel.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.phone_port);
    socklen_t length = sizeof(address);
    // With port 0 the kernel picks a free port at bind, so getsockname has to read the real number
    // back for phone_port().
    if(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listen_fd_, 1) != 0 ||
       getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    phone_port_ = ntohs(address.sin_port);
    // Started last, because the thread uses both descriptors from its first turn.
    phone_thread_ = std::thread([this] { phone_thread(); });
}

// The flag is set before the wake; the other way round the thread could wake, find it still false
// and go back to sleep until its timeout. The join comes before the closes because the thread
// polls both descriptors.
BleChannel::~BleChannel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    phone_wake();
    if(phone_thread_.joinable()) phone_thread_.join();
    if(listen_fd_ >= 0) close(listen_fd_);
    if(wake_fd_ >= 0) close(wake_fd_);
}

// The cast is not checked at run time: the channel registered under this id has to be a
// BleChannel.
BleChannel* ble_of(Copro& copro) {
    return static_cast<BleChannel*>(copro.channel(IntercomChannelIdBle));
}

// Makes the phone thread's poll return so that it looks at the shared state again. The eventfd is
// a counter, so several wakes before the thread runs merge into one, and the write's result does
// not matter.
void BleChannel::phone_wake() {
    if(wake_fd_ < 0) return;
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
}

// Call it with mutex_ released, as the callers here do. The result is what the co-processor's send
// reports.
bool BleChannel::send_frame(
    uint8_t source, uint8_t type, uint8_t command, uint16_t service, bool result, const std::vector<uint8_t>& data) {
    auto bytes = frame_bytes(source, type, command, service, result, data);
    return copro()->send(id(), bytes.data(), bytes.size());
}

bool BleChannel::send_raw(const std::vector<uint8_t>& payload) {
    return copro()->send(id(), payload.data(), payload.size());
}

/* Inside the lock. */
std::vector<uint8_t> BleChannel::status_bytes() const {
    std::vector<uint8_t> data(BLE_STATUS_SIZE, 0);
    data[0] = state_;
    data[1] = pairing_;
    // Copying at most one byte less than the address field leaves room for a terminating zero,
    // which the zero fill supplies. An empty address, as when no phone is linked, leaves the field
    // all zero.
    memcpy(data.data() + 2, address_.c_str(), std::min(address_.size(), size_t{BLE_REMOTE_ADDRESS_SIZE - 1}));
    return data;
}

// Tells the board of a change it did not ask for, as a request from the radio's side. The status
// is copied inside the lock and sent outside it, so callers must have released mutex_ first.
void BleChannel::notify_status() {
    std::vector<uint8_t> data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data = status_bytes();
    }
    send_frame(BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, BleCommandSetStatus, 0, true, data);
}

// A frame that does not parse is counted and logged but gets no answer. This check comes before
// the hold, so bad frames are counted even while answers are held back.
void BleChannel::on_receive(const uint8_t* data, size_t size) {
    BleIntercomFrameGeneric frame;
    BleFrameCheck check = ble_frame_parse(data, size, &frame);
    if(check != BleFrameCheckOk) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            counters_.bad_frames++;
        }
        copro()->log(std::string("BLE: frame dropped: ") + ble_frame_check_text(check));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A held frame is dropped whole: it changes no state and is not replayed when the hold
        // ends, so to the board the radio looks dead.
        if(held_) return;
    }
    if(frame.source == BleIntercomFrameSourceSystem) {
        answer_system(frame);
    } else {
        handle_service(frame);
    }
}

void BleChannel::answer_system(const BleIntercomFrameGeneric& frame) {
    // The board's responses to the status requests from notify_status also arrive here. Answering
    // them would be answering an answer.
    if(frame.frame_type != BleIntercomFrameTypeRequest) return;
    bool link_lost = false;
    bool result = true;
    std::vector<uint8_t> data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.system_requests[frame.command]++;
        switch(frame.command) {
        case BleCommandInit:
            // Init leaves any state but reset as it is, yet it always clears the ready flags. The
            // phone's bytes then wait until the board has sent Init for the UART service again.
            if(state_ == BleServiceStateReset) state_ = BleServiceStateReady;
            for(bool& ready : services_ready_) ready = false;
            break;
        case BleCommandEnable:
            // A radio that was never initialised (it restarted) cannot advertise.
            result = state_ != BleServiceStateReset;
            // Enable while already advertising or connected changes nothing and still reports
            // success.
            if(state_ == BleServiceStateReady) state_ = BleServiceStateAdvertising;
            break;
        case BleCommandDisable:
            // Has to be read before the next line changes the state.
            link_lost = state_ == BleServiceStateConnected;
            if(state_ == BleServiceStateAdvertising || state_ == BleServiceStateConnected) state_ = BleServiceStateReady;
            // The link's address and pairing state go, but bonded_ stays, so the same phone
            // reports Paired at once on its next connection.
            address_.clear();
            pairing_ = BlePairingStateNotPaired;
            break;
        case BleCommandForgetPairing:
            // Forgets the bond without dropping the link: a connected phone stays connected, now
            // not paired.
            bonded_ = false;
            pairing_ = BlePairingStateNotPaired;
            break;
        case BleCommandSetDeviceName:
            // Longer names are cut: of a 40-byte name the first 29 bytes are kept.
            device_name_.assign(reinterpret_cast<const char*>(frame.data), std::min<size_t>(frame.data_size, 29));
            break;
        default:
            break;
        }
        // Every answer carries the radio's state; GetStatus the whole status.
        data = frame.command == BleCommandGetStatus ? status_bytes() : std::vector<uint8_t>{state_};
    }
    // phone_link_lost locks mutex_ itself, and the mutex is not recursive, so the call has to stay
    // outside the block above.
    if(link_lost) phone_link_lost();
    send_frame(BleIntercomFrameSourceSystem, BleIntercomFrameTypeResponse, frame.command, 0, result, data);
}

// Everything is decided inside the lock and kept in local variables; the answers and the wake
// follow after it. A request with a malformed pack counts as both a service frame and a bad frame,
// and gets no answer.
void BleChannel::handle_service(const BleIntercomFrameGeneric& frame) {
    uint16_t service = frame.service_index;
    std::vector<uint8_t> notification;
    std::vector<uint8_t> answer;
    bool answer_update = false;
    bool answer_init = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.service_frames++;
        if(frame.frame_type == BleIntercomFrameTypeResponse) {
            // The board took a phone's write.
            if(frame.command == BleServiceCommandUpdate) {
                counters_.update_answers++;
                // Answers for other services must not release the phone thread, which writes to
                // the UART service alone.
                if(service == nordic_service) write_in_flight_ = false;
            }
        } else if(!ble_pack_check(frame.data, frame.data_size, characteristic_slots, nullptr)) {
            counters_.bad_frames++;
        } else {
            BlePackReader reader;
            BlePackEntry entry;
            ble_pack_reader_init(&reader, frame.data, frame.data_size);
            uint8_t first = 0;
            bool any = false;
            while(ble_pack_next(&reader, &entry)) {
                if(!any) first = entry.index;
                any = true;
                // Replaces the old contents rather than adding to them. Init and Update both pass
                // through here, so Init supplies a characteristic's first value.
                gatt_[{static_cast<uint8_t>(service), entry.index}].assign(entry.data, entry.data + entry.data_size);
                // Init may carry a Tx value too, but that is a starting value, not something to
                // notify the phone of. Several Tx entries in one Update are joined in their order.
                if(frame.command == BleServiceCommandUpdate && service == nordic_service && entry.index == uart_tx) {
                    notification.insert(notification.end(), entry.data, entry.data + entry.data_size);
                    counters_.notifications++;
                    counters_.largest_notification =
                        std::max<uint32_t>(counters_.largest_notification, entry.data_size);
                }
            }
            if(frame.command == BleServiceCommandInit) {
                services_ready_[service] = true;
                answer_init = true;
            } else if(frame.command == BleServiceCommandUpdate) {
                // With update answers held, the table and the phone still get the data; the board
                // just never hears that it was delivered.
                answer_update = !update_held_;
                // Repeats the pack's leading byte and the first entry's index. In the layout
                // phone_write uses, an Update of 01 01 02 48 69 is answered with 01 01.
                answer = {frame.data[0], first};
            }
        }
        // Without a client or a link the bytes are dropped, not kept for a later client. The
        // characteristic table still holds the last value.
        if(!notification.empty() && client_connected_ && state_ == BleServiceStateConnected) {
            to_phone_.insert(to_phone_.end(), notification.begin(), notification.end());
        }
    }
    if(frame.frame_type == BleIntercomFrameTypeResponse) {
        // The write may just have been acknowledged; the wake lets the phone thread read the next
        // chunk now instead of after its poll timeout.
        phone_wake();
        return;
    }
    if(!notification.empty()) phone_wake();
    if(answer_init) {
        send_frame(BleIntercomFrameSourceService, BleIntercomFrameTypeResponse, BleServiceCommandInit, service, true, {});
    }
    if(answer_update) {
        send_frame(BleIntercomFrameSourceService, BleIntercomFrameTypeResponse, BleServiceCommandUpdate, service, true,
                   answer);
    }
}

// Builds a pack of one entry: count, index, size, bytes. Writing "Hi" to index 0 gives 01 00 02 48
// 69. The size has one byte, so more than 255 bytes are refused before anything is counted or
// sent.
bool BleChannel::phone_write(uint8_t service, uint8_t index, const std::vector<uint8_t>& data) {
    if(data.size() > UINT8_MAX) return false;
    std::vector<uint8_t> pack = {1, index, static_cast<uint8_t>(data.size())};
    pack.insert(pack.end(), data.begin(), data.end());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the send, so a write that fails to go out is included.
        counters_.phone_writes++;
    }
    return send_frame(BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, service,
                      true, pack);
}

void BleChannel::set_answers_held(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
}

void BleChannel::set_update_answers_held(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    update_held_ = held;
}

// Puts the radio back to where it needs Init again. The bond, the device name, the counters and
// the hold flags survive, and no status frame is sent to the board.
void BleChannel::on_reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = BleServiceStateReset;
        pairing_ = BlePairingStateNotPaired;
        address_.clear();
        for(bool& ready : services_ready_) ready = false;
        gatt_.clear();
        write_in_flight_ = false;
        to_phone_.clear();
    }
    phone_wake();
}

// Works from advertising alone. A phone with a bond comes up as Paired without another pair_phone.
// The status goes out before the wake, so for a link made here the phone thread is not woken to
// read until the board has been told.
bool BleChannel::connect_phone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(state_ != BleServiceStateAdvertising) return false;
        state_ = BleServiceStateConnected;
        address_ = phone_address;
        pairing_ = bonded_ ? BlePairingStatePaired : BlePairingStateNotPaired;
    }
    notify_status();
    phone_wake();
    return true;
}

// The radio goes back to advertising, so a phone can connect again without a new Enable from the
// board.
bool BleChannel::disconnect_phone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(state_ != BleServiceStateConnected) return false;
        state_ = BleServiceStateAdvertising;
        address_.clear();
        pairing_ = BlePairingStateNotPaired;
        // Cleared so that a client closing later does not take down a link that was made by other
        // means.
        auto_connected_ = false;
        write_in_flight_ = false;
        to_phone_.clear();
    }
    notify_status();
    return true;
}

/* Pairing makes an encrypted link: only then does the radio report Paired. */
bool BleChannel::pair_phone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(state_ != BleServiceStateConnected) return false;
        bonded_ = true;
        pairing_ = BlePairingStatePaired;
    }
    notify_status();
    return true;
}

bool BleChannel::unpair_phone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The bond goes even when this returns false. False means that no phone was reported as
        // paired, so there is no change to tell the board about.
        bonded_ = false;
        if(pairing_ != BlePairingStatePaired) return false;
        pairing_ = BlePairingStateNotPaired;
    }
    notify_status();
    return true;
}

// The board ended the link itself with Disable, so its answer carries the new state and no status
// request is needed. The TCP client stays open.
void BleChannel::phone_link_lost() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto_connected_ = false;
    write_in_flight_ = false;
    to_phone_.clear();
}

uint8_t BleChannel::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

uint8_t BleChannel::pairing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairing_;
}

std::string BleChannel::device_name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_name_;
}

BleCounters BleChannel::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<uint8_t> BleChannel::characteristic(uint8_t service, uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = gatt_.find({service, index});
    // An unknown characteristic and one that holds nothing both come back empty.
    return it == gatt_.end() ? std::vector<uint8_t>{} : it->second;
}

bool BleChannel::service_ready(uint8_t service) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The range test comes first, so a service number past the table reads as not ready.
    return service < BLE_SERVICE_COUNT && services_ready_[service];
}

std::string BleChannel::describe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = "state ";
    text.append(state_names[state_ < 6 ? state_ : 5]);
    text.append(" pairing ").append(pairing_names[pairing_ < 3 ? pairing_ : 0]);
    if(!address_.empty()) text.append(" address ").append(address_);
    if(!device_name_.empty()) text.append(" name \"").append(device_name_).append("\"");
    if(phone_port_) text.append(" phone 127.0.0.1:").append(std::to_string(phone_port_));
    if(client_connected_) text.append(" (client on)");
    return text;
}

/* The phone: one TCP client at a time. Its bytes go out as Rx writes of at
 * most 237 bytes, the next only once the board took the last; Tx
 * notifications are written back to it. */
void BleChannel::phone_thread() {
    // Known to this thread alone; the others see client_connected_ instead.
    int client = -1;
    for(;;) {
        bool want_read = false;
        bool want_write = false;
        bool connect_link = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) break;
            if(write_in_flight_ && std::chrono::steady_clock::now() - write_sent_at_ > write_answer_limit) {
                write_in_flight_ = false;
            }
            // auto_pending_ is spent here, so one arrival makes at most one link. The connection
            // itself waits until the lock is released, since connect_phone locks again and sends a
            // frame.
            if(client >= 0 && auto_pending_ && state_ == BleServiceStateAdvertising) {
                auto_pending_ = false;
                auto_connected_ = true;
                connect_link = true;
            }
            // Until all of this holds, the client's bytes stay in the socket, which slows a fast
            // client down instead of needing a queue here.
            want_read = client >= 0 && !write_in_flight_ && state_ == BleServiceStateConnected &&
                        services_ready_[nordic_service];
            want_write = client >= 0 && !to_phone_.empty();
        }
        if(connect_link) connect_phone();
        pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {client, 0, 0}};
        if(want_read) fds[2].events |= POLLIN;
        if(want_write) fds[2].events |= POLLOUT;
        // The answer to a write is waited for with a limit.
        int n = poll(fds, client >= 0 ? 3 : 2, 500);
        if(n < 0 && errno != EINTR) break;
        if(fds[0].revents & POLLIN) {
            uint64_t value;
            // Sets the counter back to zero; otherwise poll would return at once on each turn from
            // then on.
            ssize_t ignored = read(wake_fd_, &value, sizeof(value));
            (void)ignored;
        }
        if(fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if(fd >= 0 && client >= 0) {
                // Accepting and closing tells a second client at once that it is refused, where
                // leaving it in the backlog would keep it waiting.
                close(fd); // one phone at a time
            } else if(fd >= 0) {
                client = fd;
                std::lock_guard<std::mutex> lock(mutex_);
                client_connected_ = true;
                auto_pending_ = true;
                auto_connected_ = false;
            }
        }
        if(client < 0) continue;
        // After a hang-up, bytes may still be unread. If reading was asked for, they are taken
        // first, and a later recv of 0 closes the client.
        bool closed = (fds[2].revents & (POLLHUP | POLLERR)) != 0 && !(fds[2].revents & POLLIN);
        if(!closed && (fds[2].revents & POLLOUT)) {
            std::vector<uint8_t> out;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Takes the whole queue in one step, so a slow client blocks the send below
                // without holding the lock against the board's frames.
                out.swap(to_phone_);
            }
            size_t done = 0;
            while(done < out.size()) {
                // Without MSG_NOSIGNAL a client that has gone away would end the whole process
                // with SIGPIPE.
                ssize_t w = send(client, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if(w <= 0) break;
                done += static_cast<size_t>(w);
            }
            if(done < out.size()) closed = true;
        }
        if(!closed && (fds[2].revents & POLLIN)) {
            uint8_t buffer[uart_write_size];
            ssize_t got = recv(client, buffer, sizeof(buffer), 0);
            if(got <= 0) {
                closed = true;
            } else {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Set before the write goes out. The answer can arrive on another thread
                    // before phone_write returns, and setting the flag afterwards would undo that
                    // and stall the phone until the time limit.
                    write_in_flight_ = true;
                    write_sent_at_ = std::chrono::steady_clock::now();
                }
                if(!phone_write(nordic_service, uart_rx, std::vector<uint8_t>(buffer, buffer + got))) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Nothing was sent, so no answer will come to clear the flag.
                    write_in_flight_ = false;
                }
            }
        }
        if(closed) {
            close(client);
            client = -1;
            bool drop_link = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_connected_ = false;
                auto_pending_ = false;
                // A link made by a control command outlives the client; one made by the client's
                // arrival ends with it.
                drop_link = auto_connected_;
                to_phone_.clear();
            }
            if(drop_link) disconnect_phone();
        }
    }
    if(client >= 0) close(client);
}

} // namespace copro
