#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Record, OpenBeforeCreateWaitsAndAllOpenersWake) {
    static const char* kName = "test_early";
    int data = 7;
    std::atomic<void*> got_a{nullptr}, got_b{nullptr};
    std::atomic<KivoThreadId> id_a{nullptr}, id_b{nullptr};
    std::thread a([&] {
        id_a = kivo_thread_get_current_id();
        got_a = kivo_record_open(kName);
    });
    std::thread b([&] {
        id_b = kivo_thread_get_current_id();
        got_b = kivo_record_open(kName);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return id_a.load() && id_b.load(); }));
    ASSERT_TRUE(kivo_test::wait_blocked(id_a));
    ASSERT_TRUE(kivo_test::wait_blocked(id_b));
    // Waiting openers do not make the record exist.
    EXPECT_FALSE(kivo_record_exists(kName));
    EXPECT_EQ(got_a.load(), nullptr);
    kivo_record_create(kName, &data);
    a.join();
    b.join();
    EXPECT_EQ(got_a.load(), &data);
    EXPECT_EQ(got_b.load(), &data);
    EXPECT_TRUE(kivo_record_exists(kName));

    // Destroy is refused while any handle is open.
    EXPECT_FALSE(kivo_record_destroy(kName));
    kivo_record_close(kName);
    EXPECT_FALSE(kivo_record_destroy(kName));
    kivo_record_close(kName);
    EXPECT_TRUE(kivo_record_destroy(kName));
    EXPECT_FALSE(kivo_record_exists(kName));

    // Created again, openers see the new pointer.
    int other = 8;
    kivo_record_create(kName, &other);
    EXPECT_EQ(kivo_record_open(kName), &other);
    kivo_record_close(kName);
    EXPECT_TRUE(kivo_record_destroy(kName));
}

TEST(Record, TimedOpenGivesUpWithoutKeepingAHandle) {
    static const char* kName = "test_timed";
    kivo_test::ManualClock clock;
    EXPECT_EQ(kivo_record_open_timeout(kName, 0), nullptr); // gone already
    std::atomic<void*> got{&got};
    std::atomic<KivoThreadId> id{nullptr};
    std::thread opener([&] {
        id = kivo_thread_get_current_id();
        got = kivo_record_open_timeout(kName, 50);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return id.load() != nullptr; }));
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    clock.advance(50);
    opener.join();
    EXPECT_EQ(got.load(), nullptr);
    // Nothing stays open: the owner can create and withdraw at once.
    int data = 1;
    kivo_record_create(kName, &data);
    EXPECT_EQ(kivo_record_open_timeout(kName, 0), &data);
    EXPECT_FALSE(kivo_record_destroy(kName));
    kivo_record_close(kName);
    EXPECT_TRUE(kivo_record_destroy(kName));

    // Created while the opener waits: it gets the record.
    id = nullptr;
    std::thread late([&] {
        id = kivo_thread_get_current_id();
        got = kivo_record_open_timeout(kName, 1000);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return id.load() != nullptr; }));
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    kivo_record_create(kName, &data);
    late.join();
    EXPECT_EQ(got.load(), &data);
    kivo_record_close(kName);
    EXPECT_TRUE(kivo_record_destroy(kName));
}

TEST(Record, RecordWithoutDataIsOpenedAndHeldByEveryWaiter) {
    // A service that only announces it is up publishes no data; openers that
    // waited for it must hold it like any other (once dropped and freed it
    // under a waiter still waking up).
    static const char* kName = "test_no_data";
    std::atomic<int> opened{0};
    std::atomic<KivoThreadId> id_a{nullptr}, id_b{nullptr};
    auto opener = [&](std::atomic<KivoThreadId>& id) {
        id = kivo_thread_get_current_id();
        EXPECT_EQ(kivo_record_open(kName), nullptr);
        opened++;
    };
    std::thread a(opener, std::ref(id_a));
    std::thread b(opener, std::ref(id_b));
    ASSERT_TRUE(kivo_test::wait_until([&] { return id_a.load() && id_b.load(); }));
    ASSERT_TRUE(kivo_test::wait_blocked(id_a));
    ASSERT_TRUE(kivo_test::wait_blocked(id_b));
    kivo_record_create(kName, nullptr);
    a.join();
    b.join();
    EXPECT_EQ(opened.load(), 2);
    EXPECT_TRUE(kivo_record_exists(kName));
    EXPECT_EQ(kivo_record_open_timeout(kName, 0), nullptr);
    EXPECT_FALSE(kivo_record_destroy(kName));
    for(int i = 0; i < 3; i++) kivo_record_close(kName);
    EXPECT_TRUE(kivo_record_destroy(kName));
}

TEST(RecordDeathTest, Misuse) {
    EXPECT_DEATH(
        {
            static int x;
            kivo_record_create("twice", &x);
            kivo_record_create("twice", &x);
        },
        "kivo_check failed");
    EXPECT_DEATH(kivo_record_close("never_made"), "kivo_check failed");
    EXPECT_DEATH(kivo_record_destroy("never_made"), "kivo_check failed");
    // Closing more often than opened is misuse, not a wrap of the count.
    EXPECT_DEATH(
        {
            static int x;
            kivo_record_create("closed_twice", &x);
            kivo_record_open("closed_twice");
            kivo_record_close("closed_twice");
            kivo_record_close("closed_twice");
        },
        "kivo_check failed");
    EXPECT_DEATH(
        {
            static int x;
            kivo_record_create("gone", &x);
            EXPECT_TRUE(kivo_record_destroy("gone"));
            kivo_record_destroy("gone");
        },
        "kivo_check failed");
}
