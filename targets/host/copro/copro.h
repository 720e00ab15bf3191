#pragma once
/* The network co-processor simulator: the far end of the intercom. It keeps
 * the link (synchronisation, channel readiness, one message per frame,
 * re-synchronisation over the request line) and hands each channel's
 * traffic to that channel's module. Host code on host threads: it is
 * another chip, not part of the firmware. */
#include <intercom_frame.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace copro {

class BootloaderPort;

class Copro;

/* The duty of the co-processor on one channel. Callbacks run on the
 * co-processor's link thread and must not block. */
class Channel {
public:
    explicit Channel(uint8_t id)
        : id_(id) {
    }
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    uint8_t id() const {
        return id_;
    }
    virtual const char* name() const = 0;
    /* The board announced this channel ready: it may be sent to from now on. */
    virtual void on_board_ready() {
    }
    /* One frame's payload from the board on this channel. */
    virtual void on_receive(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
    }
    /* The co-processor restarted: everything of the old session is gone. */
    virtual void on_reset() {
    }
    /* The co-processor is being stopped: end the module's own threads and
     * children (sending is no longer possible). */
    virtual void on_stop() {
    }

protected:
    Copro* copro() const {
        return copro_;
    }

private:
    friend class Copro;
    uint8_t id_;
    Copro* copro_ = nullptr;
};

struct Config {
    /* Diagnostics of the co-processor (none when empty). */
    std::function<void(const std::string&)> log;
    /* Pause after a synchronisation before the first frame, so that the
     * board has dropped its leftovers first. */
    std::chrono::milliseconds settle{50};
};

struct Stats {
    uint64_t frames_received = 0;
    uint64_t frames_sent = 0;
    uint64_t bad_frames = 0;
    uint64_t syncs = 0;
};

class Copro {
public:
    using Clock = std::chrono::steady_clock;

    /* Takes ownership of the serial stream and the lines side channel. */
    Copro(int data_fd, int lines_fd, Config config = {});
    ~Copro();
    Copro(const Copro&) = delete;
    Copro& operator=(const Copro&) = delete;

    /* The boot loader's own serial line (a boot-line socket, owned from now
     * on) and where it keeps the images; before start. */
    void attach_bootloader(int boot_fd, const std::string& image_dir);
    /* Modules are added (or taken out again) before start. */
    void add_channel(std::unique_ptr<Channel> channel);
    void remove_channel(uint8_t id);
    Channel* channel(uint8_t id) const;
    void start();
    /* Ends the threads; the descriptors are closed. */
    void stop();

    /* Queues one message, sent in one frame of its own, after `delay` and
     * after everything queued before it. False when it does not fit a frame
     * or the board has not announced the channel ready. */
    bool send(uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds delay = {});
    /* As send, but waits up to `timeout` for room in a full queue (never in
     * the link thread's own sends that the board's reading depends on, nor
     * before start, when nothing empties the queue). */
    bool send_waiting(uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds timeout);
    bool is_board_ready(uint8_t channel_id) const;
    /* Messages waiting to be sent. */
    size_t queued() const;
    bool is_in_sync() const;
    /* True once the board or the wire went away. */
    bool is_disconnected() const;
    bool wait_in_sync(std::chrono::milliseconds timeout) const;
    Stats stats() const;

    /* Faults. A frame with a broken check; no reading for a while (the
     * board's frames back up as with CTS held); a re-synchronisation asked
     * for over the request line. */
    void inject_bad_crc();
    void inject_stall(std::chrono::milliseconds duration);
    void inject_resync();

    /* The receive path of one whole frame from the board (also the fuzzing
     * entry). */
    void receive_frame(const uint8_t* bytes);

    void log(const std::string& text) const;

private:
    enum class Power { Running, Reset, Bootloader };
    enum class Link { Unsynced, Syncing, Synced, Draining, AwaitingLeader };

    struct Outgoing {
        uint8_t channel_id;
        std::vector<uint8_t> payload;
        bool corrupt;
        Clock::time_point queued_at;
        Clock::duration delay; // counted from the later of queueing and the previous frame's end
    };

    enum class WriteResult { Done, Aborted, Failed };

    void link_thread();
    void tx_thread();
    void boot(bool bootloader, bool request_sync);
    bool handle_lines();
    void handle_line(const std::string& line);
    void board_requests_sync();
    void pulse_request_line();
    bool run_sync(bool leader_received);
    bool sync_sequence(uint8_t leader, std::chrono::milliseconds interval, bool repeat, bool leader_received);
    bool read_data();
    void discard_input();
    WriteResult write_all(const uint8_t* data, size_t size, bool abort_on_sync);
    bool queue_message(uint8_t channel_id, const void* data, size_t size, std::chrono::milliseconds delay,
                       std::chrono::milliseconds room_timeout);
    bool enqueue(Outgoing outgoing, std::chrono::milliseconds room_timeout = {});
    size_t unread_by_board() const;
    void set_link(Link link);
    void wake();

    const int data_fd_;
    const int lines_fd_;
    const Config config_;
    int wake_fd_ = -1;
    std::unique_ptr<Channel> channels_[IntercomChannelIdMax];

    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    bool stopping_ = false;
    bool disconnected_ = false;
    bool sending_ = false; // started: a full queue empties again
    Power power_ = Power::Running;
    Link link_ = Link::Unsynced;
    bool tx_busy_ = false;
    bool resync_wanted_ = false;
    bool board_ready_[IntercomChannelIdMax] = {};
    std::deque<Outgoing> queue_;
    Clock::time_point synced_at_;
    Clock::time_point last_frame_end_;
    Clock::time_point stall_until_;
    Clock::time_point link_deadline_;
    Stats stats_;

    // Link-thread state
    bool strap_low_ = false;
    bool board_irq_ = true;
    std::string lines_pending_;
    uint8_t rx_frame_[INTERCOM_FRAME_SIZE];
    size_t rx_got_ = 0;

    std::thread link_thread_;
    std::thread tx_thread_;
    std::unique_ptr<BootloaderPort> bootloader_;
};

} // namespace copro
