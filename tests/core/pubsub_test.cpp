/*
 * Checks that a publish runs the subscribed callbacks in a fixed order, and what happens when
 * subscriptions are removed around a delivery. Callbacks get their state through the context
 * pointer, so the objects passed there must outlive their subscription. One test holds a callback
 * open with semaphores to show that removal waits for it. The tests unsubscribe before they free a
 * channel, and misuse is checked in death tests.
 */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> calls;
};

struct Subscriber {
    const char* name;
    // Shared by the subscribers of a test, so one list shows the order of calls across them.
    Recorder* recorder;
};

void record(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    // The message is read as terminated text, so this callback must not be used with a null
    // publish.
    subscriber->recorder->calls.push_back(std::string(subscriber->name) + ":" + static_cast<const char*>(message));
}

} // namespace

/* The newest subscriber is called first, each with its own context and the
 * publisher's message; an unsubscribed one is no longer called. */
TEST(PubSub, NewestSubscriberFirst) {
    KivoPubSub* pubsub = kivo_pubsub_alloc();
    Recorder recorder;
    char message[] = "m1";
    kivo_pubsub_publish(pubsub, message); // nobody listens yet

    Subscriber first = {"first", &recorder}, second = {"second", &recorder}, third = {"third", &recorder};
    KivoPubSubSubscription* s1 = kivo_pubsub_subscribe(pubsub, record, &first);
    KivoPubSubSubscription* s2 = kivo_pubsub_subscribe(pubsub, record, &second);
    KivoPubSubSubscription* s3 = kivo_pubsub_subscribe(pubsub, record, &third);
    kivo_pubsub_publish(pubsub, message);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"third:m1", "second:m1", "first:m1"}));

    recorder.calls.clear();
    // Takes out the middle subscription, so its neighbours must stay reachable and keep their
    // relative order: third, then first.
    kivo_pubsub_unsubscribe(pubsub, s2);
    char other[] = "m2";
    kivo_pubsub_publish(pubsub, other);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"third:m2", "first:m2"}));

    kivo_pubsub_unsubscribe(pubsub, s1);
    kivo_pubsub_unsubscribe(pubsub, s3);
    kivo_pubsub_free(pubsub);
}

namespace {

struct Relay {
    KivoPubSub* other;
    // Set to null once removed, which marks the work as done.
    KivoPubSubSubscription* on_other;
    int calls = 0;
};

void unsubscribe_elsewhere(const void* message, void* context) {
    KIVO_UNUSED(message);
    auto* relay = static_cast<Relay*>(context);
    relay->calls++;
    // Without this guard a second message would unsubscribe the same handle twice, which is a
    // failed check.
    if(relay->on_other) {
        kivo_pubsub_unsubscribe(relay->other, relay->on_other);
        relay->on_other = nullptr;
    }
}

void count(const void* message, void* context) {
    KIVO_UNUSED(message);
    ++*static_cast<int*>(context);
}

} // namespace

/* A callback may unsubscribe on another channel (not its own: its lock is held). */
TEST(PubSub, UnsubscribeOnAnotherChannelInsideACallback) {
    KivoPubSub* a = kivo_pubsub_alloc();
    KivoPubSub* b = kivo_pubsub_alloc();
    int b_calls = 0;
    Relay relay = {b, kivo_pubsub_subscribe(b, count, &b_calls)};
    KivoPubSubSubscription* on_a = kivo_pubsub_subscribe(a, unsubscribe_elsewhere, &relay);
    // The order matters: this publish runs the callback that removes `count` from `b`, so the next
    // publish on `b` finds no subscriber and `b_calls` stays 0.
    kivo_pubsub_publish(a, nullptr);
    kivo_pubsub_publish(b, nullptr);
    EXPECT_EQ(relay.calls, 1);
    EXPECT_EQ(b_calls, 0);
    kivo_pubsub_unsubscribe(a, on_a);
    kivo_pubsub_free(a);
    kivo_pubsub_free(b);
}

namespace {

struct Blocking {
    // `entered` tells the test that the callback is running; `gate` keeps it there until the test
    // releases it.
    KivoSemaphore* entered;
    KivoSemaphore* gate;
    std::atomic<int> calls{0};
};

void block_in_callback(const void* message, void* context) {
    KIVO_UNUSED(message);
    auto* blocking = static_cast<Blocking*>(context);
    blocking->calls++;
    // Signals before waiting; the other way round, the test would wait for `entered` while the
    // callback waited for `gate`.
    kivo_semaphore_release(blocking->entered);
    kivo_semaphore_acquire(blocking->gate, KivoWaitForever);
}

} // namespace

/* An unsubscribe from another thread waits for a delivery in progress, so a
 * subscription is never called while it is being removed. */
TEST(PubSub, UnsubscribeWaitsForDelivery) {
    KivoPubSub* pubsub = kivo_pubsub_alloc();
    Blocking blocking;
    blocking.entered = kivo_semaphore_alloc(1, 0);
    blocking.gate = kivo_semaphore_alloc(1, 0);
    KivoPubSubSubscription* subscription = kivo_pubsub_subscribe(pubsub, block_in_callback, &blocking);

    // Needs its own thread, because the publish doesn't return while the callback is held at the
    // gate.
    std::thread publisher([&] { kivo_pubsub_publish(pubsub, nullptr); });
    ASSERT_EQ(kivo_semaphore_acquire(blocking.entered, KivoWaitForever), KivoStatusOk);

    std::atomic<KivoThreadId> remover_id{nullptr};
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        // Stored before the unsubscribe, so the test can find this thread and wait until it is
        // blocked in that call.
        remover_id = kivo_thread_get_current_id();
        kivo_pubsub_unsubscribe(pubsub, subscription);
        removed = true;
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return remover_id.load() != nullptr; }));
    ASSERT_TRUE(kivo_test::wait_blocked(remover_id));
    EXPECT_FALSE(removed);

    // Lets the callback return, which ends the publish and in turn lets the waiting unsubscribe
    // finish. Joining either thread before this would hang.
    kivo_semaphore_release(blocking.gate);
    publisher.join();
    remover.join();
    EXPECT_TRUE(removed);
    // Nobody is subscribed any more, so the count stays at 1. If the callback did run, it would
    // block here forever, since nothing releases the gate again.
    kivo_pubsub_publish(pubsub, nullptr);
    EXPECT_EQ(blocking.calls, 1);
    kivo_pubsub_free(pubsub);
    kivo_semaphore_free(blocking.entered);
    kivo_semaphore_free(blocking.gate);
}

// A subscription can be removed once, and just on the channel that created it. The null context is
// harmless here, since `count` would use it on a publish and none takes place.
TEST(PubSubDeathTest, MisuseIsACheckFailure) {
    EXPECT_DEATH(
        {
            KivoPubSub* pubsub = kivo_pubsub_alloc();
            KivoPubSubSubscription* subscription = kivo_pubsub_subscribe(pubsub, count, nullptr);
            kivo_pubsub_unsubscribe(pubsub, subscription);
            kivo_pubsub_unsubscribe(pubsub, subscription);
        },
        "kivo_check failed");
    EXPECT_DEATH(
        {
            KivoPubSub* pubsub = kivo_pubsub_alloc();
            KivoPubSub* other = kivo_pubsub_alloc();
            kivo_pubsub_unsubscribe(other, kivo_pubsub_subscribe(pubsub, count, nullptr));
        },
        "kivo_check failed");
    EXPECT_DEATH(kivo_pubsub_subscribe(kivo_pubsub_alloc(), nullptr, nullptr), "kivo_check failed");
    EXPECT_DEATH(kivo_pubsub_publish(nullptr, nullptr), "kivo_check failed");
}
