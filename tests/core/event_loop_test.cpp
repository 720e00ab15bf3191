/*
 * Drives the event loop through its public calls and checks which callbacks run, in what order and
 * how often. In the simpler tests the test thread owns the loop: it queues work, calls run, and a
 * callback stops the loop so that run returns. The others let a LoopThread run it; subscriptions
 * and timer set-up go in through call, and settle lets the loop finish before results are read.
 * Timer tests add a ManualClock, so time passes only through advance. Callbacks report through
 * journals, counters and probes on the test's stack, so subscriptions and timers must be gone
 * before these are.
 */
#include "kivo_loop_thread.h"
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using kivo_test::IsrScope;
using kivo_test::LoopThread;
using kivo_test::ManualClock;

namespace {

/* Records callback names in call order. */
struct Journal {
    // There is no lock around the entries; the tests read them after run has returned or the loop
    // thread has settled.
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        entries.push_back(entry);
    }
};

using Entries = std::vector<std::string>;

/* ---- a loop owned by the test thread itself ---- */

struct QueueReader {
    const char* name;
    Journal* journal;
    KivoEventLoop* loop;
    // Length of the whole journal at which the loop is stopped. Entries from other readers and
    // deferred callbacks count too, not just this reader's own messages.
    size_t stop_after;
    // Called at the reader's first message and then cleared; may be empty.
    std::function<void()> on_first;
};

// Takes exactly one message per call, so a level subscription stays active while messages remain
// and the number of calls equals the number of messages.
void take_one_message(void* object, void* context) {
    auto* reader = static_cast<QueueReader*>(context);
    uint8_t byte;
    // The timeout is 0 because a callback must not block its loop; a call without a message
    // waiting fails the test here.
    ASSERT_EQ(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &byte, 0), KivoStatusOk);
    if(reader->on_first) {
        reader->on_first();
        reader->on_first = nullptr;
    }
    reader->journal->add(reader->name);
    // Without this stop the run call in the test thread would not return.
    if(reader->journal->entries.size() >= reader->stop_after) kivo_event_loop_stop(reader->loop);
}

// Fills the queue without waiting, so messages must not exceed capacity; one too many fails the
// expectation.
KivoMessageQueue* queue_with(uint32_t messages, uint32_t capacity = 8) {
    KivoMessageQueue* queue = kivo_message_queue_alloc(capacity, 1);
    for(uint32_t i = 0; i < messages; i++) {
        uint8_t byte = static_cast<uint8_t>(i);
        EXPECT_EQ(kivo_message_queue_put(queue, &byte, 0), KivoStatusOk);
    }
    return queue;
}

void journal_pending(void* context) {
    static_cast<Journal*>(context)->add("pending");
}

// Pended as a deferred callback, it makes run return after a wake that has nothing to do with any
// subscribed object.
void stop_loop(void* context) {
    kivo_event_loop_stop(static_cast<KivoEventLoop*>(context));
}

} // namespace

/* Items that are ready at subscription run on the first iteration; a level
 * item with more to take goes to the back of the list after each call, so
 * ready subscriptions take turns, with deferred callbacks looked at between. */
TEST(EventLoop, LevelItemsTakeTurnsOneCallPerWake) {
    KivoEventLoop* loop = kivo_event_loop_alloc();
    Journal journal;
    KivoMessageQueue* a = queue_with(3);
    KivoMessageQueue* b = queue_with(3);
    // The limit of 7 is three messages from each queue plus the one deferred call. A pends that
    // call at its first message, yet B comes before it: both items were ready in the first
    // iteration.
    QueueReader reader_a = {"A", &journal, loop, 7, [&] { kivo_event_loop_pend_callback(loop, journal_pending, &journal); }};
    QueueReader reader_b = {"B", &journal, loop, 7, nullptr};
    kivo_event_loop_subscribe_message_queue(loop, a, KivoEventLoopEventIn, take_one_message, &reader_a);
    kivo_event_loop_subscribe_message_queue(loop, b, KivoEventLoopEventIn, take_one_message, &reader_b);

    kivo_event_loop_run(loop);

    EXPECT_EQ(journal.entries, (Entries{"A", "B", "pending", "A", "B", "A", "B"}));
    EXPECT_EQ(kivo_message_queue_get_count(a), 0u);
    EXPECT_EQ(kivo_message_queue_get_count(b), 0u);
    // The order matters: a loop with a subscription left, or an object still subscribed, fails a
    // check when freed, as the misuse cases at the end show.
    kivo_event_loop_unsubscribe(loop, a);
    kivo_event_loop_unsubscribe(loop, b);
    kivo_event_loop_free(loop);
    kivo_message_queue_free(a);
    kivo_message_queue_free(b);
}

/* A stop raised together with other flags returns at once and drops them:
 * the waiting item is handled only after something raises Event again. */
TEST(EventLoop, StopDropsTheFlagsOfItsWake) {
    KivoEventLoop* loop = kivo_event_loop_alloc();
    Journal journal;
    KivoMessageQueue* queue = queue_with(1);
    QueueReader reader = {"Q", &journal, loop, 1, nullptr};
    kivo_event_loop_subscribe_message_queue(loop, queue, KivoEventLoopEventIn, take_one_message, &reader);

    // A stop raised before run is remembered. It meets the flag raised by the subscription in the
    // same wake, and both are used up.
    kivo_event_loop_stop(loop);
    kivo_event_loop_run(loop);
    EXPECT_TRUE(journal.entries.empty());

    // Woken only by a deferred call: the item still waits, unseen.
    kivo_event_loop_pend_callback(loop, stop_loop, loop);
    kivo_event_loop_run(loop);
    EXPECT_TRUE(journal.entries.empty());
    // The message is still in the queue, so it was neither lost nor handled; what is missing is a
    // wake that makes the loop look at it.
    EXPECT_EQ(kivo_message_queue_get_count(queue), 1u);

    uint8_t byte = 9;
    // The queue now holds two messages. The put raises the flag again, the reader takes one
    // message and stops the loop at its first journal entry.
    ASSERT_EQ(kivo_message_queue_put(queue, &byte, 0), KivoStatusOk);
    kivo_event_loop_run(loop);
    EXPECT_EQ(journal.entries, (Entries{"Q"}));

    kivo_event_loop_unsubscribe(loop, queue);
    kivo_event_loop_free(loop);
    kivo_message_queue_free(queue);
}

namespace {

struct PendingChain {
    Journal journal;
    KivoEventLoop* loop;
};

void pending_first(void* context);
void pending_second(void* context) {
    static_cast<PendingChain*>(context)->journal.add("second");
}
void pending_third(void* context) {
    auto* chain = static_cast<PendingChain*>(context);
    chain->journal.add("third");
    // Stops the loop from the last callback in the chain; an earlier stop could end the run before
    // the third entry.
    kivo_event_loop_stop(chain->loop);
}
void pending_first(void* context) {
    auto* chain = static_cast<PendingChain*>(context);
    chain->journal.add("first");
    // Goes to the end of the list, behind second, which was pended before the loop started. That
    // gives first, second, third.
    kivo_event_loop_pend_callback(chain->loop, pending_third, chain);
}

} // namespace

/* Deferred calls run oldest first; those pended meanwhile run in the same pass. */
TEST(EventLoop, PendingCallbacksRunInOrder) {
    PendingChain chain;
    chain.loop = kivo_event_loop_alloc();
    kivo_event_loop_pend_callback(chain.loop, pending_first, &chain);
    kivo_event_loop_pend_callback(chain.loop, pending_second, &chain);
    kivo_event_loop_run(chain.loop);
    EXPECT_EQ(chain.journal.entries, (Entries{"first", "second", "third"}));
    kivo_event_loop_free(chain.loop);
}

namespace {

struct CustomSink {
    // One element per callback call, so a single 0x5 can be told from 0x1 followed by 0x4.
    std::vector<uint32_t> masks;
    KivoEventLoop* loop;
};

void on_custom(uint32_t events, void* context) {
    auto* sink = static_cast<CustomSink*>(context);
    sink->masks.push_back(events);
    kivo_event_loop_stop(sink->loop);
}

} // namespace

/* Custom events from interrupts and other threads accumulate while no
 * callback is set and are delivered, once, as soon as one is. */
TEST(EventLoop, CustomEventsWaitForTheirCallback) {
    CustomSink sink;
    sink.loop = kivo_event_loop_alloc();
    {
        // Makes the call below run as if from an interrupt handler, until the end of the block.
        IsrScope isr;
        kivo_event_loop_set_custom_event(sink.loop, 0x1);
    }
    // The join ensures that the second bit is set before the loop runs.
    std::thread([&] { kivo_event_loop_set_custom_event(sink.loop, 0x4); }).join();

    // Without a callback the mask stays pending through a wake.
    kivo_event_loop_pend_callback(sink.loop, stop_loop, sink.loop);
    // This wake finds custom events pending but no callback for them; the deferred stop ends the
    // run.
    kivo_event_loop_run(sink.loop);
    EXPECT_TRUE(sink.masks.empty());

    kivo_event_loop_set_custom_event_callback(sink.loop, on_custom, &sink);
    kivo_event_loop_run(sink.loop);
    // 0x1 from the interrupt and 0x4 from the thread arrive merged as 0x5 in one call.
    EXPECT_EQ(sink.masks, (std::vector<uint32_t>{0x5}));
    kivo_event_loop_free(sink.loop);
}

TEST(EventLoop, FreeReleasesTimersWhoseFreeIsStillQueued) {
    KivoEventLoop* loop = kivo_event_loop_alloc();
    KivoEventLoopTimer* timer =
        kivo_event_loop_timer_alloc(loop, [](void*) {}, KivoEventLoopTimerTypePeriodic, nullptr);
    kivo_event_loop_timer_start(timer, 10);
    // Timer start and free are requests that the loop carries out while running. This loop is
    // never run, so freeing it has to finish the job; a timer that was not freed at all would fail
    // a check instead.
    kivo_event_loop_timer_free(timer);
    kivo_event_loop_free(loop);
}

TEST(EventLoop, FreeLogsUnprocessedWakeFlags) {
    KivoLogLevel level = kivo_log_get_level();
    // The message is logged at debug level, so the level is lowered for this test and put back
    // before it ends.
    kivo_log_set_level(KivoLogLevelDebug);
    kivo_test::LogCapture log;
    KivoEventLoop* loop = kivo_event_loop_alloc();
    // The stop and the custom event raise one flag each, and the loop is freed without having run.
    // The log therefore shows two bits set, 0x12.
    kivo_event_loop_stop(loop);
    kivo_event_loop_set_custom_event(loop, 1);
    kivo_event_loop_free(loop);
    kivo_log_set_level(level);
    EXPECT_NE(log.text().find("Some events were not processed: 0x12"), std::string::npos) << log.text();
}

/* ---- every kind of object, In and Out, level-triggered ---- */

namespace {

struct ObjectKind {
    const char* name;
    // Number of fill calls that take a new object from empty to full, where an Out subscription
    // becomes inactive.
    uint32_t capacity;
    // Must return an empty object: the test expects no In call before its first fill.
    void* (*alloc)();
    void (*free)(void*);
    void (*subscribe)(KivoEventLoop*, void*, KivoEventLoopEvent, KivoEventLoopEventCallback, void*);
    void (*fill)(void*);  // adds one unit: a message, a count, a byte, a bit
    void (*drain)(void*); // takes one unit
};

// Keeps the lowest set bit: for 0b1100 the complement plus one ends in 0b0100, and the AND leaves
// 0b0100. Zero gives zero, so callers check for that first.
uint32_t lowest_bit(uint32_t bits) {
    return bits & (~bits + 1);
}

// The lambdas capture nothing, so they convert to the plain function pointers of ObjectKind. They
// take void* and cast back, which lets one test body serve four different types.
const ObjectKind kObjectKinds[] = {
    {"message_queue",
     2,
     [] { return static_cast<void*>(kivo_message_queue_alloc(2, 1)); },
     [](void* o) { kivo_message_queue_free(static_cast<KivoMessageQueue*>(o)); },
     [](KivoEventLoop* l, void* o, KivoEventLoopEvent e, KivoEventLoopEventCallback c, void* x) {
         kivo_event_loop_subscribe_message_queue(l, static_cast<KivoMessageQueue*>(o), e, c, x);
     },
     [](void* o) {
         uint8_t byte = 1;
         ASSERT_EQ(kivo_message_queue_put(static_cast<KivoMessageQueue*>(o), &byte, 0), KivoStatusOk);
     },
     [](void* o) {
         uint8_t byte;
         ASSERT_EQ(kivo_message_queue_get(static_cast<KivoMessageQueue*>(o), &byte, 0), KivoStatusOk);
     }},
    {"semaphore",
     2,
     [] { return static_cast<void*>(kivo_semaphore_alloc(2, 0)); },
     [](void* o) { kivo_semaphore_free(static_cast<KivoSemaphore*>(o)); },
     [](KivoEventLoop* l, void* o, KivoEventLoopEvent e, KivoEventLoopEventCallback c, void* x) {
         kivo_event_loop_subscribe_semaphore(l, static_cast<KivoSemaphore*>(o), e, c, x);
     },
     [](void* o) { ASSERT_EQ(kivo_semaphore_release(static_cast<KivoSemaphore*>(o)), KivoStatusOk); },
     [](void* o) { ASSERT_EQ(kivo_semaphore_acquire(static_cast<KivoSemaphore*>(o), 0), KivoStatusOk); }},
    {"stream_buffer",
     2,
     [] { return static_cast<void*>(kivo_stream_buffer_alloc(2, 1)); },
     [](void* o) { kivo_stream_buffer_free(static_cast<KivoStreamBuffer*>(o)); },
     [](KivoEventLoop* l, void* o, KivoEventLoopEvent e, KivoEventLoopEventCallback c, void* x) {
         kivo_event_loop_subscribe_stream_buffer(l, static_cast<KivoStreamBuffer*>(o), e, c, x);
     },
     [](void* o) {
         uint8_t byte = 1;
         ASSERT_EQ(kivo_stream_buffer_send(static_cast<KivoStreamBuffer*>(o), &byte, 1, 0), 1u);
     },
     [](void* o) {
         uint8_t byte;
         ASSERT_EQ(kivo_stream_buffer_receive(static_cast<KivoStreamBuffer*>(o), &byte, 1, 0), 1u);
     }},
    {"event_flag",
     24,
     [] { return static_cast<void*>(kivo_event_flag_alloc()); },
     [](void* o) { kivo_event_flag_free(static_cast<KivoEventFlag*>(o)); },
     [](KivoEventLoop* l, void* o, KivoEventLoopEvent e, KivoEventLoopEventCallback c, void* x) {
         kivo_event_loop_subscribe_event_flag(l, static_cast<KivoEventFlag*>(o), e, c, x);
     },
     [](void* o) {
         auto* flag = static_cast<KivoEventFlag*>(o);
         // A unit of an event flag is one bit. The lowest clear bit is chosen, so from empty the
         // first two calls set 0x1 and 0x2; with the 24 bits of the capacity set there is none
         // left and the check below fails.
         uint32_t clear = ~kivo_event_flag_get(flag) & KIVO_EVENT_FLAG_ALL_BITS;
         ASSERT_NE(clear, 0u);
         kivo_event_flag_set(flag, lowest_bit(clear));
     },
     [](void* o) {
         auto* flag = static_cast<KivoEventFlag*>(o);
         // Takes back the lowest set bit, so the bits need not be taken in the order they were
         // set.
         uint32_t set = kivo_event_flag_get(flag) & KIVO_EVENT_FLAG_ALL_BITS;
         ASSERT_NE(set, 0u);
         kivo_event_flag_clear(flag, lowest_bit(set));
     }},
};

class EventLoopObjectKind : public testing::TestWithParam<ObjectKind> {};

struct KindProbe {
    const ObjectKind* kind;
    int calls = 0;
    // The callback always works against the level that woke it, taking a unit for In and returning
    // one for Out. Otherwise a level subscription would be called without end.
    bool drain; // In: take a unit; Out: give one back
};

// Counts the call before touching the object, so a failed fill or drain still shows in the count.
void probe_callback(void* object, void* context) {
    auto* probe = static_cast<KindProbe*>(context);
    probe->calls++;
    if(probe->drain)
        probe->kind->drain(object);
    else
        probe->kind->fill(object);
}

} // namespace

TEST_P(EventLoopObjectKind, LevelInAndOut) {
    const ObjectKind& kind = GetParam();
    LoopThread loop_thread;
    void* object = kind.alloc();

    // In: a callback per unit while the level stays active.
    KindProbe in = {&kind, 0, true};
    // Subscribing has to happen in the loop's own thread, which is what call is for; from another
    // thread it fails a check.
    loop_thread.call([&] { kind.subscribe(loop_thread.loop(), object, KivoEventLoopEventIn, probe_callback, &in); });
    loop_thread.settle();
    EXPECT_EQ(in.calls, 0);
    kind.fill(object);
    kind.fill(object);
    loop_thread.settle();
    // Two units, one taken per call, make two calls, whether the loop wakes between the fills or
    // after both.
    EXPECT_EQ(in.calls, 2);
    // The object must leave its In subscription before it is subscribed again for Out, as one loop
    // accepts an object once.
    loop_thread.call([&] { kivo_event_loop_unsubscribe(loop_thread.loop(), object); });

    // Out: inactive while full; one unit taken gives one call, which refills.
    for(uint32_t i = 0; i < kind.capacity; i++) kind.fill(object);
    // Set up after the object has been filled to capacity, so there is no room to report when the
    // subscription starts.
    KindProbe out = {&kind, 0, false};
    loop_thread.call([&] { kind.subscribe(loop_thread.loop(), object, KivoEventLoopEventOut, probe_callback, &out); });
    loop_thread.settle();
    EXPECT_EQ(out.calls, 0);
    // Frees one unit. The callback fills it again, the object is full once more and the count
    // stays at 1.
    kind.drain(object);
    loop_thread.settle();
    EXPECT_EQ(out.calls, 1);
    loop_thread.call([&] { kivo_event_loop_unsubscribe(loop_thread.loop(), object); });
    kind.free(object);
}

// The kind's name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores; new entries in the table must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Kinds,
    EventLoopObjectKind,
    testing::ValuesIn(kObjectKinds),
    [](const testing::TestParamInfo<ObjectKind>& info) { return std::string(info.param.name); });

namespace {

// Leaves the object as it is, so its level stays active after the call. Used with edge
// subscriptions, since a level one would keep calling it.
void count_call(void* object, void* context) {
    KIVO_UNUSED(object);
    ++*static_cast<int*>(context);
}

} // namespace

/* Edge items are queued once however often the object changes before the
 * loop looks, and are not re-queued while the level stays active. */
TEST(EventLoop, EdgeNotificationsCoalesce) {
    LoopThread loop_thread;
    KivoEventFlag* flag = kivo_event_flag_alloc();
    int calls = 0;
    loop_thread.call([&] {
        kivo_event_loop_subscribe_event_flag(
            loop_thread.loop(),
            flag,
            static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | KivoEventLoopEventFlagEdge),
            count_call,
            &calls);
        // The loop cannot wake while this runs inside it.
        kivo_event_flag_set(flag, 0x1);
        kivo_event_flag_set(flag, 0x2);
        kivo_event_flag_set(flag, 0x4);
    });
    loop_thread.settle();
    // Three bits were set while the loop was busy with this call, yet the item was queued once.
    EXPECT_EQ(calls, 1);

    // The flag has been active since the first bit, and that alone brought no further call. A new
    // change does: it queues the item again for the second call.
    kivo_event_flag_set(flag, 0x8);
    loop_thread.settle();
    EXPECT_EQ(calls, 2);
    loop_thread.call([&] { kivo_event_loop_unsubscribe(loop_thread.loop(), flag); });
    kivo_event_flag_free(flag);
}

/* A stream buffer wakes its In subscriber only at its trigger level; a level
 * above the size counts as the size, as for a blocked reader. */
TEST(EventLoop, StreamBufferWakesAtTriggerLevel) {
    struct Case {
        size_t size;
        size_t trigger_level;
    };
    // In both cases three bytes are too few and the fourth wakes the loop. The first reaches its
    // level of 4 exactly; in the second the level of 9 is cut to the size of 4.
    for(const Case& c : {Case{8, 4}, Case{4, 9}}) {
        LoopThread loop_thread;
        KivoStreamBuffer* buffer = kivo_stream_buffer_alloc(c.size, c.trigger_level);
        int calls = 0;
        loop_thread.call([&] {
            // The callback does not read the bytes, so the edge flag is what limits it to one call
            // once the level is reached.
            kivo_event_loop_subscribe_stream_buffer(
                loop_thread.loop(),
                buffer,
                static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | KivoEventLoopEventFlagEdge),
                count_call,
                &calls);
        });
        const uint8_t bytes[4] = {1, 2, 3, 4};
        ASSERT_EQ(kivo_stream_buffer_send(buffer, bytes, 3, 0), 3u);
        loop_thread.settle();
        EXPECT_EQ(calls, 0) << c.trigger_level;
        ASSERT_EQ(kivo_stream_buffer_send(buffer, bytes + 3, 1, 0), 1u);
        loop_thread.settle();
        EXPECT_EQ(calls, 1) << c.trigger_level;
        loop_thread.call([&] { kivo_event_loop_unsubscribe(loop_thread.loop(), buffer); });
        kivo_stream_buffer_free(buffer);
    }
}

/* ---- leaving a subscription from inside its own callback ---- */

namespace {

struct SelfRemoval {
    const char* name;
    // Added to the In direction when subscribing; zero for the modes in which the callback leaves
    // by itself.
    KivoEventLoopEvent flags;
    bool unsubscribe; // the callback unsubscribes its own object
    // Requires unsubscribe as well, because freeing a subscribed object fails a check.
    bool free_object; // ... and frees it too
};

struct SelfRemovalProbe {
    KivoEventLoop* loop;
    const SelfRemoval* mode;
    int calls = 0;
};

// Once this has unsubscribed, and perhaps freed, its own queue, the loop must not touch the object
// again on the way back from the callback. That return path is what the modes below test.
void self_removing_callback(void* object, void* context) {
    auto* probe = static_cast<SelfRemovalProbe*>(context);
    auto* queue = static_cast<KivoMessageQueue*>(object);
    probe->calls++;
    uint8_t byte;
    // The message is taken first, while the queue surely exists.
    ASSERT_EQ(kivo_message_queue_get(queue, &byte, 0), KivoStatusOk);
    if(probe->mode->unsubscribe) kivo_event_loop_unsubscribe(probe->loop, queue);
    if(probe->mode->free_object) kivo_message_queue_free(queue);
}

class EventLoopSelfRemoval : public testing::TestWithParam<SelfRemoval> {};

} // namespace

TEST_P(EventLoopSelfRemoval, CallbackRunsOnceAndTheItemIsReleased) {
    const SelfRemoval& mode = GetParam();
    LoopThread loop_thread;
    // Two messages, so that one is left after the first call; a subscription still in place would
    // bring a second call.
    KivoMessageQueue* queue = queue_with(2);
    SelfRemovalProbe probe = {loop_thread.loop(), &mode};
    loop_thread.call([&] {
        kivo_event_loop_subscribe_message_queue(
            loop_thread.loop(),
            queue,
            static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | mode.flags),
            self_removing_callback,
            &probe);
    });
    loop_thread.settle();
    EXPECT_EQ(probe.calls, 1);
    // In this mode the queue is gone, so none of the checks below may use it.
    if(mode.free_object) return;

    // Starts as true so that the check below passes only if the loop really reported false.
    bool subscribed = true;
    loop_thread.call([&] { subscribed = kivo_event_loop_is_subscribed(loop_thread.loop(), queue); });
    EXPECT_FALSE(subscribed);
    uint8_t byte = 7;
    ASSERT_EQ(kivo_message_queue_put(queue, &byte, 0), KivoStatusOk);
    loop_thread.settle();
    EXPECT_EQ(probe.calls, 1);
    // Two messages at first, one taken by the callback and one added here: two again, so the new
    // one was not handled.
    EXPECT_EQ(kivo_message_queue_get_count(queue), 2u);
    kivo_message_queue_free(queue);
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    EventLoopSelfRemoval,
    testing::Values(
        SelfRemoval{"Unsubscribe", static_cast<KivoEventLoopEvent>(0), true, false},
        SelfRemoval{"UnsubscribeAndFree", static_cast<KivoEventLoopEvent>(0), true, true},
        SelfRemoval{"Once", KivoEventLoopEventFlagOnce, false, false}),
    [](const testing::TestParamInfo<SelfRemoval>& info) { return std::string(info.param.name); });

/* ---- timers and the tick, on the test clock ---- */

namespace {

struct TimerProbe {
    Journal* journal;
    const char* name;
    KivoEventLoop* loop;
    // Set by probe_timer; null until then.
    KivoEventLoopTimer* timer = nullptr;
    // Runs after the name has been journaled, so an action that looks at the number of entries
    // finds its own firing included.
    std::function<void(TimerProbe*)> action;
};

void timer_callback(void* context) {
    auto* probe = static_cast<TimerProbe*>(context);
    probe->journal->add(probe->name);
    if(probe->action) probe->action(probe);
}

// Allocates the timer without starting it. The probe's address becomes the callback's context, so
// the probe must stay where it is until the timer is freed.
KivoEventLoopTimer* probe_timer(TimerProbe& probe, KivoEventLoopTimerType type) {
    probe.timer = kivo_event_loop_timer_alloc(probe.loop, timer_callback, type, &probe);
    return probe.timer;
}

} // namespace

/* Timers fire one per iteration in expiry order; timers due together fire
 * in start order. */
TEST(EventLoopTimer, FireInExpiryOrderOnePerIteration) {
    // Declared before the loop thread and so destroyed after it: the loop does not outlive the
    // clock it runs on.
    ManualClock clock;
    LoopThread loop_thread;
    KivoEventLoop* loop = loop_thread.loop();
    Journal journal;
    TimerProbe late = {&journal, "300", loop};
    TimerProbe early = {&journal, "100", loop};
    TimerProbe middle = {&journal, "200", loop};
    TimerProbe first = {&journal, "50a", loop, nullptr, [&](TimerProbe*) {
                            kivo_event_loop_pend_callback(loop, journal_pending, &journal);
                        }};
    TimerProbe second = {&journal, "50b", loop};
    // Started in an order unlike that of expiry, so the result cannot come from the order of the
    // calls. The two timers of 50 are the exception: for these, start order decides.
    loop_thread.call([&] {
        kivo_event_loop_timer_start(probe_timer(late, KivoEventLoopTimerTypeOnce), 300);
        kivo_event_loop_timer_start(probe_timer(early, KivoEventLoopTimerTypeOnce), 100);
        kivo_event_loop_timer_start(probe_timer(middle, KivoEventLoopTimerTypeOnce), 200);
        kivo_event_loop_timer_start(probe_timer(first, KivoEventLoopTimerTypeOnce), 50);
        kivo_event_loop_timer_start(probe_timer(second, KivoEventLoopTimerTypeOnce), 50);
    });
    loop_thread.settle();
    // One tick short of the earliest timers, so nothing may fire.
    clock.advance(49);
    loop_thread.settle();
    EXPECT_TRUE(journal.entries.empty());

    // All due at once: the order is the active list's alone.
    loop_thread.hold();
    // Brings the clock to 49 + 251 = 300, exactly when the last timer is due. The loop is held
    // meanwhile, so it finds the five timers expired together.
    clock.advance(251);
    loop_thread.resume();
    loop_thread.settle();
    // The deferred call pended by the first timer runs before the second
    // fires: they fire in consecutive iterations.
    EXPECT_EQ(journal.entries, (Entries{"50a", "pending", "50b", "100", "200", "300"}));

    // Timers that fire once still exist after firing and have to be freed, or freeing the loop
    // would fail a check.
    loop_thread.call([&] {
        for(TimerProbe* probe : {&late, &early, &middle, &first, &second}) kivo_event_loop_timer_free(probe->timer);
    });
}

/* A periodic timer skips the periods its loop missed while held up, and
 * keeps its phase. */
TEST(EventLoopTimer, PeriodicKeepsPhase) {
    ManualClock clock;
    LoopThread loop_thread;
    Journal journal;
    TimerProbe periodic = {&journal, "tick", loop_thread.loop()};
    uint32_t remaining = 0;
    // The timer is asked in the loop's thread; remaining can be read once call returns.
    auto read_remaining = [&] {
        loop_thread.call([&] { remaining = kivo_event_loop_timer_get_remaining_time(periodic.timer); });
    };
    loop_thread.call([&] {
        kivo_event_loop_timer_start(probe_timer(periodic, KivoEventLoopTimerTypePeriodic), 100);
    });
    loop_thread.settle();

    loop_thread.hold();
    // The loop misses the expiries at 100, 200 and 300 and makes up for them with one firing. The
    // next stays on the original grid at 400, so 50 remain.
    clock.advance(350);
    loop_thread.resume();
    loop_thread.settle();
    EXPECT_EQ(journal.entries.size(), 1u);
    read_remaining();
    EXPECT_EQ(remaining, 50u);

    // Moves to 399, still one short of 400; the next single step fires the timer and leaves a full
    // period up to 500.
    clock.advance(49);
    loop_thread.settle();
    EXPECT_EQ(journal.entries.size(), 1u);
    clock.advance(1);
    loop_thread.settle();
    EXPECT_EQ(journal.entries.size(), 2u);
    read_remaining();
    EXPECT_EQ(remaining, 100u);
    loop_thread.call([&] { kivo_event_loop_timer_free(periodic.timer); });
}

/* A restart from inside the callback of a late firing starts a new period
 * from the moment the loop handles it; the interval stays. */
TEST(EventLoopTimer, RestartInsideCallback) {
    ManualClock clock;
    LoopThread loop_thread;
    Journal journal;
    // Restarts at the first firing alone, so the second follows the normal periodic course.
    TimerProbe periodic = {&journal, "fired", loop_thread.loop(), nullptr, [](TimerProbe* probe) {
                               if(probe->journal->entries.size() == 1) kivo_event_loop_timer_restart(probe->timer);
                           }};
    loop_thread.call([&] {
        kivo_event_loop_timer_start(probe_timer(periodic, KivoEventLoopTimerTypePeriodic), 100);
    });
    loop_thread.settle();
    loop_thread.hold();
    // The timer is handled at 150, 50 late. Without the restart the next firing would be due at
    // 200 with 50 remaining; the restart moves it to 250 with 100 remaining.
    clock.advance(150);
    loop_thread.resume();
    loop_thread.settle();
    ASSERT_EQ(journal.entries.size(), 1u);

    uint32_t remaining = 0, interval = 0;
    loop_thread.call([&] {
        remaining = kivo_event_loop_timer_get_remaining_time(periodic.timer);
        interval = kivo_event_loop_timer_get_interval(periodic.timer);
    });
    EXPECT_EQ(remaining, 100u);
    EXPECT_EQ(interval, 100u);
    // Reaches 249, one short of the restarted period's end at 250.
    clock.advance(99);
    loop_thread.settle();
    EXPECT_EQ(journal.entries.size(), 1u);
    clock.advance(1);
    loop_thread.settle();
    EXPECT_EQ(journal.entries.size(), 2u);
    loop_thread.call([&] { kivo_event_loop_timer_free(periodic.timer); });
}

/* A due timer with a Stop request pending does not fire. */
TEST(EventLoopTimer, StopRequestHoldsADueTimer) {
    ManualClock clock;
    LoopThread loop_thread;
    Journal journal;
    TimerProbe victim = {&journal, "victim", loop_thread.loop()};
    // Both timers are due at 10 and the stopper was started first, so it fires first. Its stop
    // request for the victim is already queued when the victim's turn comes in the next iteration.
    TimerProbe stopper = {&journal, "stopper", loop_thread.loop(), nullptr, [&](TimerProbe*) {
                              kivo_event_loop_timer_stop(victim.timer);
                          }};
    loop_thread.call([&] {
        kivo_event_loop_timer_start(probe_timer(stopper, KivoEventLoopTimerTypeOnce), 10);
        kivo_event_loop_timer_start(probe_timer(victim, KivoEventLoopTimerTypeOnce), 10);
    });
    loop_thread.settle();
    // Twice the interval, so both timers are overdue when the loop looks.
    clock.advance(20);
    loop_thread.settle();
    EXPECT_EQ(journal.entries, (Entries{"stopper"}));

    // Started again, it fires after a full interval.
    loop_thread.call([&] { kivo_event_loop_timer_restart(victim.timer); });
    loop_thread.settle();
    // The interval of 10 given at the first start is still in force, although the timer was
    // stopped and is restarted without a value.
    clock.advance(10);
    loop_thread.settle();
    EXPECT_EQ(journal.entries, (Entries{"stopper", "victim"}));
    loop_thread.call([&] {
        kivo_event_loop_timer_free(victim.timer);
        kivo_event_loop_timer_free(stopper.timer);
    });
}

/* The tick advances by whole intervals, so a late loop catches up. */
TEST(EventLoopTimer, TickKeepsItsCadence) {
    ManualClock clock;
    LoopThread loop_thread;
    int ticks = 0;
    loop_thread.call([&] { kivo_event_loop_tick_set(loop_thread.loop(), 10, [](void* c) { ++*static_cast<int*>(c); }, &ticks); });
    loop_thread.settle();
    loop_thread.hold();
    // Ticks fall due at 10 and 20 while the loop is held, and both are delivered afterwards, where
    // a periodic timer would fire once. The next is due at 30: the clock stands at 29 after the
    // step of 4 and reaches 30 with the last one.
    clock.advance(25);
    loop_thread.resume();
    loop_thread.settle();
    EXPECT_EQ(ticks, 2);
    clock.advance(4);
    loop_thread.settle();
    EXPECT_EQ(ticks, 2);
    clock.advance(1);
    loop_thread.settle();
    EXPECT_EQ(ticks, 3);
    // An interval of 0 with a null callback switches the tick off; 0 with a callback is misuse,
    // tested at the end.
    loop_thread.call([&] { kivo_event_loop_tick_set(loop_thread.loop(), 0, nullptr, nullptr); });
    clock.advance(100);
    loop_thread.settle();
    EXPECT_EQ(ticks, 3);
}

/* Dispatching messages, timers and the tick takes nothing from the heap. */
TEST(EventLoop, DispatchAllocatesNothing) {
    ManualClock clock;
    LoopThread loop_thread;
    KivoMessageQueue* queue = kivo_message_queue_alloc(8, 1);
    Journal journal;
    TimerProbe periodic = {&journal, "timer", loop_thread.loop()};
    int messages = 0, ticks = 0;
    loop_thread.call([&] {
        kivo_event_loop_subscribe_message_queue(
            loop_thread.loop(),
            queue,
            KivoEventLoopEventIn,
            [](void* object, void* context) {
                uint8_t byte;
                kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &byte, 0);
                ++*static_cast<int*>(context);
            },
            &messages);
        kivo_event_loop_timer_start(probe_timer(periodic, KivoEventLoopTimerTypePeriodic), 10);
        kivo_event_loop_tick_set(loop_thread.loop(), 7, [](void* c) { ++*static_cast<int*>(c); }, &ticks);
    });
    loop_thread.settle();

    // Taken after the subscription, timer and tick are in place, so that their set-up is not part
    // of the comparison.
    size_t allocations = memmgr_heap_get_allocation_count();
    // Five messages fit the capacity of 8, so the puts succeed without waiting even if the loop
    // has not taken one yet.
    for(uint8_t i = 0; i < 5; i++) ASSERT_EQ(kivo_message_queue_put(queue, &i, 0), KivoStatusOk);
    loop_thread.settle();
    // The loop is not held here, so it keeps up with the clock: the timer fires at 10, 20 and 30,
    // and the tick of 7 comes at 7, 14, 21 and 28. Held up, the timer would have fired once.
    clock.advance(30);
    loop_thread.settle();
    EXPECT_EQ(memmgr_heap_get_allocation_count(), allocations);
    EXPECT_EQ(messages, 5);
    EXPECT_EQ(journal.entries.size(), 3u);
    EXPECT_EQ(ticks, 4);

    loop_thread.call([&] {
        kivo_event_loop_unsubscribe(loop_thread.loop(), queue);
        kivo_event_loop_timer_free(periodic.timer);
        kivo_event_loop_tick_set(loop_thread.loop(), 0, nullptr, nullptr);
    });
    kivo_message_queue_free(queue);
}

/* ---- the Exit signal ---- */

TEST(EventLoop, ExitSignalStopsTheLoop) {
    LoopThread loop_thread;
    // The signal callback that the loop installs does not take this signal, so false comes back
    // and the loop goes on running.
    EXPECT_FALSE(kivo_thread_signal(loop_thread.thread(), KivoSignalAboutToExit, nullptr));
    EXPECT_TRUE(kivo_thread_signal(loop_thread.thread(), KivoSignalExit, nullptr));
    // The loop returns from run by itself and its thread ends.
    loop_thread.join();
    EXPECT_EQ(kivo_thread_get_state(loop_thread.thread()), KivoThreadStateStopped);
}

/* A thread that removes its signal callback (as freeing its event loop does when it returns)
 * while another thread delivers a signal: the removal waits for the delivery, so the callback
 * never runs against a context its thread has already freed. */
TEST(EventLoop, SignalCallbackRemovalWaitsForADeliveryInProgress) {
    // Lets the two threads act in a fixed order: the worker reports that it runs, the test's
    // signal puts the callback inside, and the worker then removes that callback.
    struct Shared {
        std::atomic<bool> inside{false};
        std::atomic<bool> installed{false};
        std::atomic<bool> removing{false};
        std::atomic<bool> removed_while_inside{false};
        // A plain variable is enough: the test thread writes it before sending the signal, and the
        // callback reads it during that same call.
        KivoThreadId id = nullptr;
    } shared;
    // Runs in the thread that sends the signal, while the worker tries to remove it.
    KivoThreadSignalCallback callback = [](uint32_t, void*, void* context) {
        auto* state = static_cast<Shared*>(context);
        state->inside = true;
        // Stays inside until the thread is blocked removing the callback (or has gone past it).
        kivo_test::wait_until([state] { return state->removing.load(); });
        // The wait has a limit, so a removal that does not block leads to a failed expectation and
        // not to a test that hangs.
        kivo_test::wait_blocked(state->id, 2000);
        state->inside = false;
        return true;
    };
    KivoThread* thread = kivo_thread_alloc_ex("Returning", 4096, [](void* context) -> int32_t {
        auto* state = static_cast<Shared*>(context);
        KivoThread* self = kivo_thread_get_current();
        state->installed = true;
        while(!state->inside) kivo_delay_ms(1);
        state->removing = true;
        kivo_thread_set_signal_callback(self, nullptr, nullptr);
        // Read as soon as the removal returns. If the callback is still inside at this point, the
        // removal did not wait for it.
        state->removed_while_inside = state->inside.load();
        return 0;
    }, &shared);
    // Installed before the thread starts, so it is in place when the signal arrives.
    kivo_thread_set_signal_callback(thread, callback, &shared);
    kivo_thread_start(thread);
    shared.id = kivo_thread_get_id(thread);
    ASSERT_TRUE(kivo_test::wait_until([&] { return shared.installed.load(); }));
    EXPECT_TRUE(kivo_thread_signal(thread, KivoSignalExit, nullptr));
    kivo_thread_join(thread);
    EXPECT_FALSE(shared.removed_while_inside.load());
    EXPECT_FALSE(kivo_thread_signal(thread, KivoSignalExit, nullptr)); // nothing left to call
    kivo_thread_free(thread);
}

TEST(EventLoop, SignalCallbackOnlyInstalledWhenTheThreadHasNone) {
    // The thread checks its own signal callback before, during and after a loop's life.
    // Expectations are gathered in flags and reported as the exit code, 0 when the four hold.
    int32_t ret = kivo_test::run_in_thread([] {
        KivoThread* self = kivo_thread_get_current();
        KivoEventLoop* loop = kivo_event_loop_alloc();
        KivoThreadSignalCallback installed = kivo_thread_get_signal_callback(self);
        // No loop is running here: the installed callback turns the signal into a stop request and
        // returns true.
        bool exit_handled = kivo_thread_signal(self, KivoSignalExit, nullptr);
        kivo_event_loop_free(loop); // drops the Stop just raised
        bool removed = kivo_thread_get_signal_callback(self) == nullptr;

        KivoThreadSignalCallback own = [](uint32_t, void*, void*) { return false; };
        kivo_thread_set_signal_callback(self, own, nullptr);
        loop = kivo_event_loop_alloc();
        // Allocating a loop must leave the thread's own callback in place, and freeing it must not
        // remove a callback that the loop did not install.
        bool kept = kivo_thread_get_signal_callback(self) == own;
        kivo_event_loop_free(loop);
        kept = kept && kivo_thread_get_signal_callback(self) == own;
        return (installed && exit_handled && removed && kept) ? 0 : 1;
    });
    EXPECT_EQ(ret, 0);
}

/* ---- misuse ends the system ---- */

namespace {

struct Misuse {
    const char* name;
    std::function<void()> body;
};

void noop_event(void*, void*) {
}
void noop(void*) {
}

// Combining two enumerators gives an integer in C++, hence the cast back to the enum type.
const KivoEventLoopEvent kInOut = static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | KivoEventLoopEventOut);

} // namespace

TEST(EventLoopDeathTest, MisuseIsACheckFailure) {
    // EXPECT_DEATH runs each body in a child process, so the failed check ends that child and the
    // objects it leaves unfreed do not reach the next case. A body that returns normally fails the
    // test.
    const Misuse cases[] = {
        {"subscribe from another thread",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             // The loop belongs to the thread that allocated it, so this second thread is the
             // misuse; the rest of the call is valid.
             std::thread([&] {
                 kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, noop_event, nullptr);
             }).join();
         }},
        {"subscribe twice",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, noop_event, nullptr);
             // Asks for the other direction, and is still refused: one loop takes an object once,
             // whichever way.
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventOut, noop_event, nullptr);
         }},
        {"direction taken by another loop",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoEventLoop* other = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, noop_event, nullptr);
             // Here the loops differ but the direction is the same, and an object has room for one
             // In subscriber.
             kivo_event_loop_subscribe_semaphore(other, sem, KivoEventLoopEventIn, noop_event, nullptr);
         }},
        {"both directions",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, kInOut, noop_event, nullptr);
         }},
        {"null callback",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, nullptr, nullptr);
         }},
        {"unsubscribe what is not subscribed",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_unsubscribe(loop, sem);
         }},
        {"free a subscribed object",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, noop_event, nullptr);
             kivo_semaphore_free(sem);
         }},
        {"free a loop with a subscription left",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             KivoSemaphore* sem = kivo_semaphore_alloc(1, 0);
             kivo_event_loop_subscribe_semaphore(loop, sem, KivoEventLoopEventIn, noop_event, nullptr);
             kivo_event_loop_free(loop);
         }},
        {"free a loop with a timer left",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             kivo_event_loop_timer_alloc(loop, noop, KivoEventLoopTimerTypeOnce, nullptr);
             kivo_event_loop_free(loop);
         }},
        {"free a running loop",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             // The deferred callback frees the loop while run is still active below it on the same
             // stack.
             kivo_event_loop_pend_callback(loop, [](void* l) { kivo_event_loop_free(static_cast<KivoEventLoop*>(l)); }, loop);
             kivo_event_loop_run(loop);
         }},
        {"tick callback with zero interval",
         [] { kivo_event_loop_tick_set(kivo_event_loop_alloc(), 0, noop, nullptr); }},
        {"timer type out of range",
         [] {
             // The cast lets a value that is not a timer type past the compiler, so that the check
             // at run time is what meets it.
             kivo_event_loop_timer_alloc(
                 kivo_event_loop_alloc(), noop, static_cast<KivoEventLoopTimerType>(2), nullptr);
         }},
        {"timer request after free",
         [] {
             KivoEventLoopTimer* timer =
                 kivo_event_loop_timer_alloc(kivo_event_loop_alloc(), noop, KivoEventLoopTimerTypeOnce, nullptr);
             kivo_event_loop_timer_free(timer);
             // The free request has already been made but not yet carried out, as the loop is not
             // running; a further request for the same timer is refused.
             kivo_event_loop_timer_start(timer, 10);
         }},
        {"periodic timer with zero interval",
         [] {
             KivoEventLoopTimer* timer =
                 kivo_event_loop_timer_alloc(kivo_event_loop_alloc(), noop, KivoEventLoopTimerTypePeriodic, nullptr);
             // The interval is checked when the timer is started, since allocation takes none.
             kivo_event_loop_timer_start(timer, 0);
         }},
        {"pend from another thread",
         [] {
             KivoEventLoop* loop = kivo_event_loop_alloc();
             // Deferred callbacks may be pended from the loop's own thread alone; custom events
             // are the way in from other threads, as CustomEventsWaitForTheirCallback shows.
             std::thread([&] { kivo_event_loop_pend_callback(loop, noop, nullptr); }).join();
         }},
    };
    for(const Misuse& misuse : cases) {
        // Adds the case's name to a failure message, which would otherwise point to the same line
        // for the whole table.
        SCOPED_TRACE(misuse.name);
        EXPECT_DEATH(misuse.body(), "kivo_check failed");
    }
}
