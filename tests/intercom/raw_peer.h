#pragma once
/* A scripted far end of the intercom for tests: it answers the board's sync
 * leaders by echoing them (from a chosen request on), collects the board's
 * frames, sends crafted bytes and pulses the request line. Wired to the
 * board's USART1 and lines on construction. */
#include <intercom_frame.h>
#include <sim_copro_wire.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace intercom_test {

class RawPeer {
public:
    RawPeer() {
        int data[2];
        int lines[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines);
        data_fd_ = data[1];
        lines_fd_ = lines[1];
        sim::copro_wire_attach(data[0], lines[0]);
        thread_ = std::thread([this] { run(); });
    }

    ~RawPeer() {
        stopping_ = true;
        shutdown(data_fd_, SHUT_RDWR);
        shutdown(lines_fd_, SHUT_RDWR);
        thread_.join();
        close(data_fd_);
        close(lines_fd_);
    }

    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    /* Leaders are echoed once the board has pulsed this many requests. */
    std::atomic<int> answer_from_request{1};
    /* False: nothing is read off the stream, as with CTS held. */
    std::atomic<bool> reading{true};

    int requests() const {
        return requests_;
    }
    int syncs() const {
        return syncs_;
    }
    /* Sync leaders the board sent, answered or not. */
    int leaders_seen() const {
        return leaders_seen_;
    }

    void pulse() {
        send_all(lines_fd_, "irq 0\nirq 1\n", 12);
    }

    /* A request whose first leader reaches the board before the board has
     * paused its reception: the leader is sent and taken in first, then the
     * line is pulsed. As a peer that has sent its leader, this one answers no
     * leader of the board's first step; it answers the second step's. */
    bool pulse_after_early_leader() {
        early_leader_ = true;
        const uint8_t leader = 0x55;
        send_all(data_fd_, &leader, 1);
        for(int i = 0; i < 5000 && unread_by_board() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if(unread_by_board() > 0) return false;
        pulse();
        return true;
    }

    void send_raw(const void* data, size_t size) {
        send_all(data_fd_, data, size);
    }

    void send_frame(uint8_t channel_id, const void* payload, size_t size) {
        IntercomFrame frame;
        memset(&frame, 0xA5, sizeof(frame)); // bytes past the payload are whatever lies there
        intercom_frame_build(&frame, channel_id, payload, size);
        send_raw(&frame, sizeof(frame));
    }

    void send_ready(uint8_t channel_id) {
        uint8_t meta[2] = {IntercomMetaTypeChannelReady, channel_id};
        send_frame(IntercomChannelIdMeta, meta, sizeof(meta));
    }

    /* The next frame the board sent, within `timeout`. */
    bool next_frame(IntercomFrame* frame, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if(!cond_.wait_for(lock, timeout, [this] { return !frames_.empty(); })) return false;
        memcpy(frame, &frames_.front(), sizeof(*frame));
        frames_.pop_front();
        return true;
    }

    size_t frames_waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    size_t unread_by_board() const {
        int count = 0;
        if(ioctl(data_fd_, SIOCOUTQ, &count) != 0 || count < 0) return 0;
        return static_cast<size_t>(count);
    }

    static void send_all(int fd, const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while(size) {
            ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
            if(n <= 0) return;
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }

    void on_lines(const char* data, size_t size) {
        lines_.append(data, size);
        size_t end;
        while((end = lines_.find('\n')) != std::string::npos) {
            if(lines_.compare(0, end, "irq 0") == 0) requests_++;
            lines_.erase(0, end + 1);
        }
    }

    void on_byte_between_frames(uint8_t byte) {
        bool answering = requests_ >= answer_from_request;
        if(byte == 0x55 || byte == 0xAA) {
            leaders_seen_++;
            in_sync_ = false;
            if(byte == 0x55 && early_leader_) return; // ours went first
            if(byte == 0xAA) early_leader_ = false;
            if(answering) send_all(data_fd_, &byte, 1);
            if(answering && byte == 0xAA) {
                in_sync_ = true;
                syncs_++;
            }
            return;
        }
        if(in_sync_) {
            frame_[0] = byte;
            got_ = 1;
        }
    }

    void run() {
        for(;;) {
            pollfd fds[2] = {{lines_fd_, POLLIN, 0}, {reading ? data_fd_ : -1, POLLIN, 0}};
            poll(fds, 2, 20);
            if(stopping_) return;
            char buffer[256];
            if(fds[0].revents & POLLIN) {
                ssize_t n = recv(lines_fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
                if(n > 0) on_lines(buffer, static_cast<size_t>(n));
            }
            if(!(fds[1].revents & POLLIN)) continue;
            if(got_ == 0) {
                uint8_t byte;
                if(recv(data_fd_, &byte, 1, MSG_DONTWAIT) == 1) on_byte_between_frames(byte);
                continue;
            }
            ssize_t n = recv(data_fd_, frame_ + got_, sizeof(frame_) - got_, MSG_DONTWAIT);
            if(n <= 0) continue;
            got_ += static_cast<size_t>(n);
            if(got_ == sizeof(frame_)) {
                got_ = 0;
                IntercomFrame frame;
                memcpy(&frame, frame_, sizeof(frame));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    frames_.push_back(frame);
                }
                cond_.notify_all();
            }
        }
    }

    int data_fd_ = -1;
    int lines_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> syncs_{0};
    std::atomic<int> leaders_seen_{0};
    std::string lines_;
    bool in_sync_ = false;
    std::atomic<bool> early_leader_{false};
    uint8_t frame_[INTERCOM_FRAME_SIZE];
    size_t got_ = 0;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<IntercomFrame> frames_;
    std::thread thread_;
};

} // namespace intercom_test
