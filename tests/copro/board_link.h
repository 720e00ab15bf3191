#pragma once
/* The board's intercom service on a thread of its own, wired to the built-in
 * co-processor simulator, with an echo module on the Debug channel. */
#include "kivo_test.h"

#include <copro_world.h>
#include <intercom_i.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace copro_test {

/* Sends back every frame it gets, on the same channel. */
class EchoChannel : public copro::Channel {
public:
    EchoChannel()
        : Channel(IntercomChannelIdDebug) {
    }
    const char* name() const override {
        return "Debug";
    }
    void on_receive(const uint8_t* data, size_t size) override {
        copro()->send(id(), data, size);
    }
};

/* Payloads handed to a board-side receive callback. */
struct Received {
    std::mutex mutex;
    // One entry per callback call, in order of arrival, so a test can check where one message ends
    // and the next begins.
    std::vector<std::vector<uint8_t>> payloads;

    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->payloads.emplace_back(data, data + size);
    }
    // Returns a copy, so the caller can compare it without holding the lock while more payloads
    // arrive.
    std::vector<std::vector<uint8_t>> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return payloads.size();
    }
};

class Board {
public:
    std::unique_ptr<copro::Copro> copro;
    Intercom* intercom = nullptr;

    /* `absent`: channels no module serves (taken out of the built-in set). */
    explicit Board(uint8_t switch_position = InputSwitchPositionOff, copro::WifiOptions wifi = {},
                   std::initializer_list<IntercomChannelId> absent = {}) {
        copro::BuiltinOptions options;
        options.switch_position = switch_position;
        options.wifi = std::move(wifi);
        options.config.log = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            copro_log_.push_back(text);
            // COPRO_TEST_LOG=1 shows the co-processor's notes when a test needs explaining.
            if(getenv("COPRO_TEST_LOG")) fprintf(stderr, "%u [917] %s\n", kivo_get_tick(), text.c_str());
        };
        copro = copro::make_builtin(options);
        copro->add_channel(std::make_unique<EchoChannel>());
        for(IntercomChannelId id : absent) copro->remove_channel(id);
        copro->start();
        thread_ = kivo_thread_alloc_ex("IntercomSrv", 4096, body, nullptr);
        kivo_thread_start(thread_);
        intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
        subscription_ = kivo_pubsub_subscribe(intercom_get_pubsub(intercom), on_event, this);
    }

    // The subscription goes first because on_event writes into this object. The simulator is
    // stopped before the members are destroyed, since its log callback still uses mutex_ and
    // copro_log_.
    ~Board() {
        kivo_pubsub_unsubscribe(intercom_get_pubsub(intercom), subscription_);
        kivo_record_close(RECORD_INTERCOM);
        kivo_record_destroy(RECORD_INTERCOM);
        copro->stop();
    }

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    copro::InputChannel* input() const {
        return static_cast<copro::InputChannel*>(copro->channel(IntercomChannelIdInput));
    }

    // Polls the state and not the event, so it also succeeds when the synchronisation came before
    // the subscription.
    bool wait_in_sync() {
        return kivo_test::wait_until([this] { return intercom->is_in_sync.load(); });
    }

    /* Events published on the intercom's channel (since subscribing). */
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    int count_events(const std::string& event) {
        auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }
    // The count is a total since subscribing. To wait for new events, take count_events first and
    // add to it.
    bool wait_event(const std::string& event, int count = 1) {
        return kivo_test::wait_until([&] { return count_events(event) >= count; });
    }
    // Matches a whole log entry, not a part of one.
    bool wait_copro_log(const std::string& text) {
        return kivo_test::wait_until([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return std::find(copro_log_.begin(), copro_log_.end(), text) != copro_log_.end();
        });
    }

    bool peer_ready(IntercomChannelId id) {
        return kivo_test::wait_until([&] {
            return kivo_event_flag_get(intercom->channels[id].peer_ready) & INTERCOM_CHANNEL_PEER_READY;
        });
    }

private:
    // The loop is allocated and run on the same thread, because a loop refuses subscriptions from
    // any other.
    static int32_t body(void*) {
        Intercom* intercom = intercom_alloc();
        kivo_event_loop_run(intercom->event_loop);
        return 0;
    }

    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Board*>(context);
        const auto* event = static_cast<const IntercomEvent*>(message);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // The message text is read for error events only; other events are told apart by
        // is_in_sync.
        if(event->type == IntercomEventTypeError)
            self->events_.push_back(std::string("error: ") + event->message);
        else
            self->events_.push_back(event->is_in_sync ? "in sync" : "out of sync");
    }

    KivoThread* thread_ = nullptr;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> copro_log_;
};

} // namespace copro_test
