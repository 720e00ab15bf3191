/*
 * Exercises a lockable value that notifies subscribers. The first test passes Points through set,
 * get and acquire/release while two watchers append to one shared list, so a single comparison
 * checks values, recipients and order. The death tests expect misuse, and a lock wait that reaches
 * its limit, to end the process with a check message.
 */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Point {
    int32_t x;
    int32_t y;
};

struct Watcher {
    int id;
    // Borrowed and shared by both watchers, so the vector must outlive their subscriptions.
    std::vector<std::pair<int, Point>>* seen;
};

// Stores a copy of the Point, so a later change in place cannot alter entries already recorded.
void watch(const void* value, void* context) {
    auto* watcher = static_cast<Watcher*>(context);
    watcher->seen->push_back({watcher->id, *static_cast<const Point*>(value)});
}

// Keeps only id and x, so watcher 1 seeing {5, 6} becomes {1, 5}; y has to be checked separately.
std::vector<std::pair<int, int32_t>> xs(const std::vector<std::pair<int, Point>>& seen) {
    std::vector<std::pair<int, int32_t>> result;
    for(const auto& [id, point] : seen) result.push_back({id, point.x});
    return result;
}

using Calls = std::vector<std::pair<int, int32_t>>;

} // namespace

TEST(KivoState, SubscribersSeeEveryChangeInOrder) {
    KivoState* state = kivo_state_alloc(sizeof(Point));
    std::vector<std::pair<int, Point>> seen;
    Watcher one = {1, &seen}, two = {2, &seen};

    // A new subscriber is called at once with the current (initially zero) value.
    KivoStateSub* sub_one = kivo_state_subscribe(state, watch, &one);
    EXPECT_EQ(xs(seen), (Calls{{1, 0}}));
    Point first = {5, 6};
    kivo_state_set(state, &first);
    KivoStateSub* sub_two = kivo_state_subscribe(state, watch, &two);
    // Watcher 2 joined after the set, so it gets the current 5 but not the earlier 0.
    EXPECT_EQ(xs(seen), (Calls{{1, 0}, {1, 5}, {2, 5}}));

    seen.clear();
    Point second = {7, 8};
    kivo_state_set(state, &second);
    EXPECT_EQ(xs(seen), (Calls{{1, 7}, {2, 7}}));
    Point copy = {};
    kivo_state_get(state, &copy);
    EXPECT_EQ(copy.x, 7);
    EXPECT_EQ(copy.y, 8);

    // Changed in place; acquire and release notify even without a change.
    seen.clear();
    static_cast<Point*>(kivo_state_acquire(state))->y = 42;
    kivo_state_release(state);
    kivo_state_acquire(state);
    kivo_state_release(state);
    // Two releases times two watchers gives four calls. This asserts because seen[0] is read next.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].second.y, 42);

    seen.clear();
    kivo_state_unsubscribe(sub_one);
    kivo_state_set(state, &first);
    EXPECT_EQ(xs(seen), (Calls{{2, 5}}));
    kivo_state_unsubscribe(sub_two);
    kivo_state_free(state);
}

// Each statement dies in a child process, so the states allocated inline need no free.
TEST(KivoStateDeathTest, MisuseIsACheckFailure) {
    EXPECT_DEATH(kivo_state_alloc(0), "kivo_check failed");
    EXPECT_DEATH(kivo_state_set(kivo_state_alloc(4), nullptr), "kivo_check failed");
    EXPECT_DEATH(kivo_state_subscribe(kivo_state_alloc(4), nullptr, nullptr), "kivo_check failed");
    EXPECT_DEATH(kivo_state_release(kivo_state_alloc(4)), "kivo_check failed");
    // Released by a thread that does not hold the lock.
    EXPECT_DEATH(
        {
            KivoState* state = kivo_state_alloc(4);
            kivo_state_acquire(state);
            std::thread([&] { kivo_state_release(state); }).join();
        },
        "kivo_check failed");
    // A lock held elsewhere for 5000 ms ends the waiter.
    EXPECT_DEATH(
        {
            kivo_test::ManualClock clock;
            KivoState* state = kivo_state_alloc(4);
            kivo_state_acquire(state);
            std::atomic<KivoThreadId> waiter{nullptr};
            std::thread thread([&] {
                // Published before the blocking get, so the main thread can confirm this thread is
                // waiting before it moves the clock; time advanced earlier might not count towards
                // the 5000 ms.
                waiter = kivo_thread_get_current_id();
                uint32_t value;
                kivo_state_get(state, &value);
            });
            kivo_test::wait_until([&] { return waiter.load() != nullptr; });
            kivo_test::wait_blocked(waiter);
            clock.advance(4999);
            // Still waiting: a crash here would not match the message below.
            fprintf(stderr, "held for 4999\n");
            clock.advance(1);
            thread.join();
        },
        "held for 4999(.|\n)*kivo_check failed");
}
