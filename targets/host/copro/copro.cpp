/*
 * Runs the far end of a serial link on two threads: the link thread polls the stream, the lines
 * channel and an eventfd and does the handshaking, while the transmit thread turns queued messages
 * into frames. They meet in the state under mutex_, with cond_ announcing changes to waiters. A
 * message passes through queue_message, enqueue, tx_thread and write_all; received bytes pass
 * through read_data and receive_frame to the channel's module. Frames start only while the link is
 * Synced, and a reset, a bad frame or the board's request takes it out of that state until
 * run_sync succeeds.
 */
#include "copro.h"

#include "copro_bootloader.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace copro {

namespace {

using namespace std::chrono_literals;

constexpr uint8_t leader_first = 0x55;
constexpr uint8_t leader_second = 0xAA;
// Bounds each half of the handshake, the wait for the transmitter to let go, and the writing of
// one leader byte.
constexpr auto sync_timeout = 1000ms;
constexpr auto drain_timeout = 1000ms;
constexpr auto leader_timeout = 1000ms;
constexpr size_t queue_limit = 64;

// The cast drops the fraction, so one is added to keep poll from waking early: 3.7 ms left count
// as 3 and give 4. Less than a whole millisecond, or a time already past, gives 0 and poll returns
// at once.
int poll_timeout(Copro::Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Copro::Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

} // namespace

Copro::Copro(int data_fd, int lines_fd, Config config)
    : data_fd_(data_fd),
      lines_fd_(lines_fd),
      config_(std::move(config)) {
    // Non-blocking, so neither wake nor the link thread's read can hang on it; several wakes add
    // up and one read takes them all.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Copro::~Copro() {
    // The threads use the descriptors, so they must be joined before anything is closed.
    stop();
    if(wake_fd_ >= 0) close(wake_fd_);
    if(data_fd_ >= 0) close(data_fd_);
    if(lines_fd_ >= 0) close(lines_fd_);
}

void Copro::attach_bootloader(int boot_fd, const std::string& image_dir) {
    bootloader_ = std::make_unique<BootloaderPort>(this, boot_fd, image_dir);
}

// Ids from the meta channel upward are refused and the module is destroyed; a second module with
// the same id replaces the first. The link thread reads the table without a lock, which is why it
// must be complete before start.
void Copro::add_channel(std::unique_ptr<Channel> channel) {
    uint8_t id = channel->id();
    if(id >= IntercomChannelIdMeta) return;
    channel->copro_ = this;
    channels_[id] = std::move(channel);
}

void Copro::remove_channel(uint8_t id) {
    if(id < IntercomChannelIdMeta) channels_[id].reset();
}

Channel* Copro::channel(uint8_t id) const {
    return id < IntercomChannelIdMeta ? channels_[id].get() : nullptr;
}

void Copro::start() {
    if(bootloader_) bootloader_->start();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sending_ = true;
    }
    link_thread_ = std::thread([this] { link_thread(); });
    tx_thread_ = std::thread([this] { tx_thread(); });
}

// The condition frees the transmit thread and waiting senders, the eventfd frees the link thread's
// poll. Modules hear of the stop only after both threads are joined, so on_stop can't overlap a
// link-thread callback. The destructor calls this again after an explicit stop: the joins are then
// skipped, but on_stop runs a second time.
void Copro::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cond_.notify_all();
    wake();
    if(link_thread_.joinable()) link_thread_.join();
    if(tx_thread_.joinable()) tx_thread_.join();
    if(bootloader_) bootloader_->stop();
    for(const auto& channel : channels_) {
        if(channel) channel->on_stop();
    }
}

void Copro::wake() {
    uint64_t one = 1;
    // The link thread's poll may have no timeout and would not notice a changed flag without this.
    // The result can be ignored: a full counter leaves the descriptor readable anyway.
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
}

void Copro::log(const std::string& text) const {
    if(config_.log) config_.log(text);
}

void Copro::set_link(Link link) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = link;
    }
    cond_.notify_all();
}

// With a zero timeout the condition is tested once and nothing blocks. A reset, a stop or a lost
// board ends the wait early. True means queued, not sent: a later boot still empties the queue.
bool Copro::enqueue(Outgoing outgoing, std::chrono::milliseconds room_timeout) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, room_timeout, [this] {
            return stopping_ || disconnected_ || !sending_ || power_ != Power::Running || queue_.size() < queue_limit;
        });
        if(power_ != Power::Running || queue_.size() >= queue_limit) return false;
        queue_.push_back(std::move(outgoing));
    }
    cond_.notify_all();
    return true;
}

bool Copro::send(uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds delay) {
    return queue_message(channel_id, data, size, delay, {});
}

bool Copro::queue_message(
    uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds delay, std::chrono::milliseconds room_timeout) {
    if(!data || size == 0 || size > INTERCOM_FRAME_DATA_SIZE_MAX) return false;
    // The meta channel is exempt because readiness itself is announced on it. This check takes and
    // releases mutex_ before enqueue locks it again, as the mutex is not recursive.
    if(channel_id != IntercomChannelIdMeta && !is_board_ready(channel_id)) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return enqueue({channel_id, std::vector<uint8_t>(bytes, bytes + size), false, Clock::now(), delay}, room_timeout);
}

bool Copro::send_waiting(uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds timeout) {
    return queue_message(channel_id, data, size, {}, timeout);
}

size_t Copro::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool Copro::is_board_ready(uint8_t channel_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_id < IntercomChannelIdMax && board_ready_[channel_id];
}

bool Copro::is_in_sync() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_ == Link::Synced;
}

bool Copro::is_disconnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disconnected_;
}

bool Copro::wait_in_sync(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [this] { return link_ == Link::Synced; });
}

Stats Copro::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

void Copro::inject_bad_crc() {
    // A ready announcement is always allowed; its broken check is the point.
    IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, IntercomChannelIdInput};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&meta);
    // Goes straight to enqueue, the only way to set the corrupt flag; tx_thread spoils the check
    // after building the frame.
    enqueue({IntercomChannelIdMeta, std::vector<uint8_t>(bytes, bytes + sizeof(meta)), true, Clock::now(), {}});
    log("fault: frame with a bad check queued");
}

void Copro::inject_stall(std::chrono::milliseconds duration) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stall_until_ = Clock::now() + duration;
    }
    // The link thread may already be polling the stream; waking it makes it build a new poll set
    // without the stream.
    wake();
    log("fault: receiver stalled for " + std::to_string(duration.count()) + " ms");
}

void Copro::inject_resync() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a wish: link_thread acts on it once the link is Synced, so one made in another
        // state waits until then, unless a boot clears it.
        resync_wanted_ = true;
    }
    wake();
    log("fault: re-synchronisation requested");
}

// No lock is held while a module is called, so a module can send from its callback although send
// takes the same mutex.
void Copro::receive_frame(const uint8_t* bytes) {
    IntercomFrame frame;
    memcpy(&frame, bytes, sizeof(frame));
    if(!intercom_frame_is_valid(&frame)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stats_.bad_frames++;
            resync_wanted_ = true; // the two ends lost the frame boundary: start over
        }
        log("corrupted frame from the board");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.frames_received++;
    }
    uint8_t channel_id = frame.channel_id;
    if(channel_id == IntercomChannelIdMeta) {
        uint8_t ready_id = 0;
        switch(intercom_meta_parse(frame.data, frame.data_size, &ready_id)) {
        case IntercomMetaParseReady: {
            bool first;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Only the first announcement since the last boot reaches the module; repeats are
                // absorbed. The flag is set before the callback, so on_board_ready can already
                // send on its channel.
                first = !board_ready_[ready_id];
                board_ready_[ready_id] = true;
            }
            if(first && channels_[ready_id]) channels_[ready_id]->on_board_ready();
            break;
        }
        case IntercomMetaParseIgnored:
            break;
        case IntercomMetaParseBadSize:
        case IntercomMetaParseBadChannel:
            log("malformed meta frame from the board dropped");
            break;
        }
        return;
    }
    if(channel_id >= IntercomChannelIdMax || !channels_[channel_id]) {
        log("frame for channel " + std::to_string(channel_id) + " dropped: no module");
        return;
    }
    channels_[channel_id]->on_receive(frame.data, frame.data_size);
}

// A failed query counts as nothing outstanding, so draining then ends as soon as the transmitter
// is idle.
size_t Copro::unread_by_board() const {
    int count = 0;
    if(ioctl(data_fd_, SIOCOUTQ, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
}

void Copro::discard_input() {
    uint8_t scratch[4096];
    while(recv(data_fd_, scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {
    }
}

// Frames pass abort_on_sync: they have no deadline but are given up when a handshake starts or the
// link is lost, while Draining and AwaitingLeader still let them finish. Leaders are written
// during Syncing itself, so they must ignore the link state and are bounded by time instead.
Copro::WriteResult Copro::write_all(const uint8_t* data, size_t size, bool abort_on_sync) {
    auto deadline = Clock::now() + sync_timeout;
    size_t sent = 0;
    while(sent < size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_ || power_ != Power::Running) return WriteResult::Aborted;
            if(abort_on_sync && (link_ == Link::Syncing || link_ == Link::Unsynced)) return WriteResult::Aborted;
        }
        ssize_t n = ::send(data_fd_, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if(n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if(n < 0 && errno != EAGAIN && errno != EINTR) return WriteResult::Failed;
        // Frames wait as long as the board holds us back; leaders only a while.
        if(!abort_on_sync && Clock::now() > deadline) return WriteResult::Aborted;
        pollfd fd = {data_fd_, POLLOUT, 0};
        // The short wait makes the loop recheck the state at least about every 20 ms, since
        // nothing else interrupts this poll on a stop, reset or handshake.
        poll(&fd, 1, 20);
    }
    return WriteResult::Done;
}

void Copro::pulse_request_line() {
    // Both edges travel in one send, in the text form handle_line reads; the terminating zero is
    // left out.
    static const char pulse[] = "irq 0\nirq 1\n";
    ssize_t ignored = ::send(lines_fd_, pulse, sizeof(pulse) - 1, MSG_NOSIGNAL);
    (void)ignored;
}

// One half of the handshake: sends the leader and looks for the same byte coming back, dropping
// others. One byte is read per round, so at 5 ms a round the 1000 ms allow at most about 200
// bytes. With leader_received the answer is already in, and sending our own leader once completes
// the half.
bool Copro::sync_sequence(uint8_t leader, std::chrono::milliseconds interval, bool repeat, bool leader_received) {
    auto start = Clock::now();
    bool send_leader = true;
    while(Clock::now() - start < sync_timeout) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return false;
        }
        if(send_leader) {
            if(write_all(&leader, 1, false) != WriteResult::Done) return false;
            send_leader = repeat;
        }
        if(leader_received) return true;
        uint8_t byte;
        if(recv(data_fd_, &byte, 1, MSG_DONTWAIT) == 1 && byte == leader) return true;
        std::this_thread::sleep_for(interval);
    }
    return false;
}

// Runs on the link thread and holds it up for up to a few seconds, during which neither lines nor
// data are handled. Syncing must be set before the wait: it is what makes write_all drop its
// frame, and a leader written earlier could land inside that frame.
bool Copro::run_sync(bool leader_received) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        link_ = Link::Syncing;
        cond_.notify_all();
        // A frame being written is abandoned by the transmitter.
        cond_.wait_for(lock, sync_timeout, [this] { return !tx_busy_; });
    }
    bool synced = sync_sequence(leader_first, 5ms, true, leader_received) &&
                  sync_sequence(leader_second, 1ms, false, false);
    rx_got_ = 0;
    if(!synced) {
        // There is no retry from here: the next first leader from the board, seen by read_data,
        // starts a new attempt.
        set_link(Link::Unsynced);
        log("synchronisation failed");
        return false;
    }
    // Frame boundaries are found only by counting bytes, so a single leftover byte would shift
    // each frame after it.
    discard_input();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link_ = Link::Synced;
        synced_at_ = Clock::now();
        stats_.syncs++;
    }
    cond_.notify_all();
    log("in sync");
    // Announcing again after a re-synchronisation changes nothing on the board.
    for(const auto& channel : channels_) {
        if(!channel) continue;
        IntercomMetaFrame meta = {IntercomMetaTypeChannelReady, channel->id()};
        // Joins the queue behind messages that outlived the re-synchronisation; only boot empties
        // it.
        send(IntercomChannelIdMeta, &meta, sizeof(meta));
    }
    return true;
}

// Starts a new session, at thread start or when reset is released. The shared state is cleared
// before the modules' on_reset, so a send from there is judged by the new session and refused
// until the board announces the channel again. The statistics carry on. rx_got_ needs no lock, as
// only the link thread uses it.
void Copro::boot(bool bootloader, bool request_sync) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        for(auto& ready : board_ready_) ready = false;
        link_ = Link::Unsynced;
        resync_wanted_ = false;
        power_ = bootloader ? Power::Bootloader : Power::Running;
    }
    cond_.notify_all();
    rx_got_ = 0;
    for(const auto& channel : channels_) {
        if(channel) channel->on_reset();
    }
    if(bootloader_) bootloader_->on_boot(bootloader);
    if(bootloader) {
        log("started in boot loader mode: the link stays silent");
        return;
    }
    discard_input();
    // Restarted under a running board: ask it for a synchronisation. At
    // power-up the board starts the handshake itself, and a request of ours
    // could reach it only after that, as a second one.
    if(request_sync) pulse_request_line();
    log("started");
}

void Copro::board_requests_sync() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unsynced, the board's first leader starts the handshake anyway.
    if(link_ == Link::Synced || link_ == Link::Draining) {
        link_ = Link::AwaitingLeader;
        link_deadline_ = Clock::now() + leader_timeout;
    }
}

void Copro::handle_line(const std::string& line) {
    // A valid line is three letters, a space and a level, such as "irq 0"; others are ignored.
    if(line.size() != 5 || line[3] != ' ' || (line[4] != '0' && line[4] != '1')) return;
    std::string name = line.substr(0, 3);
    bool level = line[4] == '1';
    if(name == "irq") {
        // Only the falling edge counts. The level is taken as high at the start, so a first "irq
        // 0" is already a request.
        if(board_irq_ && !level) board_requests_sync();
        board_irq_ = level;
    } else if(name == "swo") {
        // Only remembered here; it takes effect when reset is released. "swo 0", "rst 0", "rst 1"
        // boots into the boot loader, while a "swo 1" before the "rst 1" gives a normal start.
        strap_low_ = !level;
    } else if(name == "rst") {
        bool in_reset;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            in_reset = power_ == Power::Reset;
            if(!level && !in_reset) {
                power_ = Power::Reset;
                link_ = Link::Unsynced;
            }
        }
        cond_.notify_all();
        if(!level && !in_reset) log("held in reset");
        // Called outside the lock because boot takes it too. A high level without a preceding low
        // one does nothing.
        if(level && in_reset) boot(strap_low_, true);
    }
}

// False only when the channel is closed or broken; having nothing to read is fine.
bool Copro::handle_lines() {
    char buffer[256];
    ssize_t n = recv(lines_fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if(n < 0) return true;
    // A read may end anywhere in a line: "rs" is kept until "t 0" and its newline arrive.
    lines_pending_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while((end = lines_pending_.find('\n')) != std::string::npos) {
        std::string line = lines_pending_.substr(0, end);
        lines_pending_.erase(0, end + 1);
        handle_line(line);
    }
    return true;
}

bool Copro::read_data() {
    Link link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link = link_;
    }
    // The first byte is read alone because only there does the leader's value mean a handshake;
    // inside a frame the same value is plain data.
    if(link == Link::Unsynced || rx_got_ == 0) {
        // Between frames a leader is the board starting a synchronisation
        // (no frame starts with it: channel ids are 0 to 10).
        uint8_t byte;
        ssize_t n = recv(data_fd_, &byte, 1, MSG_DONTWAIT);
        if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if(n < 0) return true;
        if(byte == leader_first) {
            run_sync(true);
            return true;
        }
        if(link == Link::Unsynced) return true; // noise before the handshake
        rx_frame_[rx_got_++] = byte;
    }
    // Asks only for what this frame still lacks, which leaves the next frame's first byte to the
    // leader test above.
    ssize_t n = recv(data_fd_, rx_frame_ + rx_got_, sizeof(rx_frame_) - rx_got_, MSG_DONTWAIT);
    if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if(n > 0) rx_got_ += static_cast<size_t>(n);
    if(rx_got_ == sizeof(rx_frame_)) {
        rx_got_ = 0;
        receive_frame(rx_frame_);
    }
    return true;
}

// Each round copies the shared state under the lock, carries out a due step of a
// re-synchronisation, then sleeps until input, a wake or the next deadline. A requested one goes
// from Synced through Draining, AwaitingLeader and Syncing back to Synced.
void Copro::link_thread() {
    boot(false, false);
    for(;;) {
        Link link;
        Power power;
        Clock::time_point stall_until;
        Clock::time_point deadline;
        bool tx_busy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) break;
            if(resync_wanted_ && link_ == Link::Synced) {
                resync_wanted_ = false;
                link_ = Link::Draining; // the transmitter takes no new frame
                link_deadline_ = Clock::now() + drain_timeout;
            }
            link = link_;
            power = power_;
            stall_until = stall_until_;
            deadline = link_deadline_;
            tx_busy = tx_busy_;
        }
        auto now = Clock::now();
        // Both tests are needed: a message taken from the queue but not yet written leaves the
        // socket empty while the transmitter is busy. The deadline covers a board that has stopped
        // reading.
        if(link == Link::Draining && ((!tx_busy && unread_by_board() == 0) || now > deadline)) {
            // Only once our last frame has been taken in: the board drops
            // its receive transfer when it starts synchronising.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                link_ = Link::AwaitingLeader;
                link_deadline_ = Clock::now() + leader_timeout;
            }
            pulse_request_line();
            continue;
        }
        // A leader between frames is caught by read_data before this; what remains is no leader at
        // all, or one swallowed by a partial frame.
        if(link == Link::AwaitingLeader && now > deadline) {
            // The board's leader may have come at the end of a frame that
            // will never be completed: it counts, as on the board.
            bool leader_received = rx_got_ > 0 && rx_frame_[rx_got_ - 1] == leader_first;
            run_sync(leader_received);
            continue;
        }

        bool stalled = now < stall_until;
        bool want_data = power == Power::Running && !stalled;
        int timeout = -1;
        // The board taking in our bytes wakes nothing here, so the output queue is checked every
        // millisecond.
        if(link == Link::Draining) timeout = 1;
        if(link == Link::AwaitingLeader) timeout = poll_timeout(deadline);
        // The sooner limit wins: with 300 ms left for the leader and 100 ms of stall, the timeouts
        // are 301 and 101, and poll gets 101.
        if(stalled) timeout = timeout < 0 ? poll_timeout(stall_until) : std::min(timeout, poll_timeout(stall_until));

        // A descriptor of -1 is skipped by poll, so the board's bytes stay in the socket during a
        // stall, a reset or boot loader mode.
        pollfd fds[3] = {{lines_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {want_data ? data_fd_ : -1, POLLIN, 0}};
        poll(fds, 3, timeout);
        if(fds[1].revents & POLLIN) {
            uint64_t value;
            // Resets the counter; otherwise each following poll would return at once.
            ssize_t ignored = read(wake_fd_, &value, sizeof(value));
            (void)ignored;
        }
        bool alive = true;
        // Hang-ups and errors go to the same readers, whose recv finds out whether the peer is
        // gone. Handling a line may boot and discard the input, so the data flag can be out of
        // date; read_data copes because it doesn't block.
        if(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) alive = handle_lines();
        if(alive && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) alive = read_data();
        if(!alive) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                disconnected_ = true;
                link_ = Link::Unsynced;
            }
            // Lets the transmit thread return and ends waits for queue room; disconnected_ is not
            // set back.
            cond_.notify_all();
            log("the board went away");
            break;
        }
    }
}

void Copro::tx_thread() {
    for(;;) {
        Outgoing outgoing;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for(;;) {
                if(stopping_ || disconnected_) return;
                bool linked = power_ == Power::Running && link_ == Link::Synced;
                if(linked && !queue_.empty()) {
                    const Outgoing& head = queue_.front();
                    // The delay runs from the later of queueing and the last frame's end, and the
                    // settle pause is a lower bound. Synced at 0 with a settle of 50 ms, queued at
                    // 10 with a delay of 100 and the last frame ended at 30: the message goes at
                    // 130.
                    auto ready_at = std::max(synced_at_ + config_.settle, std::max(head.queued_at, last_frame_end_) + head.delay);
                    if(Clock::now() >= ready_at) break;
                    // The mutex is released meanwhile and a boot may clear the queue, so the loop
                    // looks up the head again afterwards.
                    cond_.wait_until(lock, ready_at);
                } else {
                    // Sleeps without limit: a change that lets a frame go, or ends the thread,
                    // must notify cond_.
                    cond_.wait(lock);
                }
            }
            outgoing = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the removal, so the link thread can't take the
            // transmitter for idle while it holds a message.
            tx_busy_ = true;
        }
        IntercomFrame frame;
        memset(&frame, 0, sizeof(frame));
        intercom_frame_build(&frame, outgoing.channel_id, outgoing.payload.data(), outgoing.payload.size());
        // Inverting all 16 bits gives a value that always differs from the right check.
        if(outgoing.corrupt) frame.check = static_cast<uint16_t>(frame.check ^ 0xFFFF);
        WriteResult result = write_all(reinterpret_cast<const uint8_t*>(&frame), sizeof(frame), true);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tx_busy_ = false;
            last_frame_end_ = Clock::now();
            // An aborted frame is not counted and not queued again, and its end time still delays
            // the next one.
            if(result == WriteResult::Done) stats_.frames_sent++;
            if(result == WriteResult::Failed) disconnected_ = true;
        }
        cond_.notify_all();
    }
}

} // namespace copro
