/*
 * Runs an input service on its own thread, so that a test can feed it and read back what it
 * published. The constructor starts the thread, waits until body has stored the input pointer,
 * takes the zero time and subscribes; from then on on_event adds each event to two lists, one
 * structured and one of text, under one mutex. Tests read copies of these lists while the service
 * keeps running. The destructor unsubscribes, stops the loop and joins the thread, whose last act
 * is to free the input.
 */
#pragma once
/* An input service on a thread of its own (without the intercom), with a
 * journal of what it published and when. */
#include "kivo_test.h"

#include <input_i.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace input_test {

struct Recorded {
    InputKey key;
    InputType type;
    uint32_t sequence;
    uint32_t at; // ticks since the service started
    // Compares the time too, so a match demands the exact tick and not just the right order.
    bool operator==(const Recorded&) const = default;
};

inline void PrintTo(const Recorded& event, std::ostream* out) {
    *out << input_get_key_name(event.key) << " " << input_get_type_name(event.type) << " #" << event.sequence << " @"
         << event.at;
}

class InputService {
public:
    InputService() {
        thread_ = kivo_thread_alloc_ex("InputSrv", 4096, body, this);
        kivo_thread_start(thread_);
        // The loop and the pubsub belong to the object that body allocates, so nothing below may
        // use input before this.
        kivo_test::wait_until([this] { return input.load() != nullptr; });
        // Set before subscribing, because on_event subtracts it from the tick of each event.
        start_ = kivo_get_tick();
        subscription_ = kivo_pubsub_subscribe(input.load()->event_pubsub, on_event, this);
    }

    ~InputService() {
        // Needs a live input: body frees it once the loop has stopped, so this comes before the
        // stop request.
        kivo_pubsub_unsubscribe(input.load()->event_pubsub, subscription_);
        kivo_event_loop_stop(input.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }

    InputService(const InputService&) = delete;
    InputService& operator=(const InputService&) = delete;

    std::vector<Recorded> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    /* Extra entries of the journal, in publishing order with the events. */
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.push_back(text);
    }
    std::vector<std::string> notes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }

    KivoThreadId id() const {
        return kivo_thread_get_id(thread_);
    }
    uint32_t now() const {
        return kivo_get_tick() - start_;
    }

    std::atomic<Input*> input{nullptr};

private:
    static int32_t body(void* context) {
        auto* self = static_cast<InputService*>(context);
        Input* input = input_alloc();
        self->input = input;
        kivo_event_loop_run(input->event_loop);
        input_free(input);
        return 0;
    }

    static void on_event(const void* message, void* context) {
        auto* self = static_cast<InputService*>(context);
        const auto* event = static_cast<const InputEvent*>(message);
        // One lock spans both lists, so a test that sees an event in events() also finds its text
        // in notes().
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back({static_cast<InputKey>(event->key),
                                 static_cast<InputType>(event->type),
                                 event->sequence_number,
                                 kivo_get_tick() - self->start_});
        self->notes_.push_back(std::string("event ") + input_get_key_name(static_cast<InputKey>(event->key)) + " " +
                               input_get_type_name(static_cast<InputType>(event->type)));
    }

    KivoThread* thread_ = nullptr;
    uint32_t start_ = 0;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<Recorded> events_;
    std::vector<std::string> notes_;
};

} // namespace input_test
