/*
 * Starts three small services from a table and checks their order, the log and their thread
 * attributes, then checks the version banner and its getters. The services record their steps in
 * one list guarded by a mutex. The first waits for a record that the third creates, so the list
 * shows that a blocked service does not hold up the ones after it. The services then sleep for
 * good, which keeps their threads there to be listed.
 */
#include "kivo_test.h"

#include <gtest/gtest.h>
#include <orvan.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_mutex;
std::vector<std::string> g_events;

void note(const std::string& event) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_events.push_back(event);
}

// The semaphore starts at 0 and nothing releases it, so the acquire does not return and the thread
// stays alive.
int32_t idle_forever() {
    KivoSemaphore* never = kivo_semaphore_alloc(1, 0);
    kivo_semaphore_acquire(never, KivoWaitForever);
    return 0;
}

int32_t first_srv(void*) {
    note("first setup");
    // Needs a service that starts later: waits, start-up goes on.
    void* later = kivo_record_open("startup_third");
    // The record's pointer is the text itself, so this gives "first got third" and shows which
    // object came through.
    note(std::string("first got ") + static_cast<const char*>(later));
    return idle_forever();
}

int32_t second_srv(void*) {
    note("second setup");
    return idle_forever();
}

int32_t third_srv(void*) {
    // Noted before the record exists: creating it wakes the first service, whose next note must
    // come after this one.
    note("third setup");
    static const char text[] = "third";
    kivo_record_create("startup_third", const_cast<char*>(text));
    return idle_forever();
}

const OrvanInternalApplication kServices[] = {
    {first_srv, "FirstSrv", "first", 1024, 0},
    {second_srv, "SecondSrv", "second", 1024, 0},
    {third_srv, "ThirdSrv", "third", 1024, 0},
};

} // namespace

TEST(Startup, ServicesStartInTableOrderWithoutWaitingForEachOther) {
    kivo_test::LogCapture capture;
    kivo_log_set_level(KivoLogLevelDebug);
    orvan_init_services_from(kServices, 3);
    kivo_log_set_level(KivoLogLevelInfo);
    // Four events are the three setups plus the first service's late note, which needs the third
    // service to have run.
    ASSERT_TRUE(kivo_test::wait_until([] {
        std::lock_guard<std::mutex> guard(g_mutex);
        return g_events.size() == 4;
    }));
    std::vector<std::string> expected = {"first setup", "second setup", "third setup", "first got third"};
    // After the fourth event no service writes to the list again, so it can be read here without
    // the lock.
    EXPECT_EQ(g_events, expected);
    std::string log = capture.text();
    EXPECT_NE(log.find("[I][SvcStartup] \033[0mStarting 3 services\r\n"), std::string::npos);
    EXPECT_LT(log.find("Starting service FirstSrv"), log.find("Starting service ThirdSrv"));

    // Service threads carry their row's appid.
    KivoThreadList* list = kivo_thread_list_alloc();
    kivo_thread_enumerate(list);
    int found = 0;
    for(size_t i = 0; i < kivo_thread_list_size(list); i++) {
        KivoThreadListItem* item = kivo_thread_list_get_at(list, i);
        if(std::string(item->name) == "SecondSrv") {
            EXPECT_STREQ(item->app_id, "second");
            EXPECT_EQ(item->priority, KivoThreadPriorityNormal);
            found++;
        }
    }
    // Exactly one match rules out both a missing service and one started twice.
    EXPECT_EQ(found, 1);
    kivo_thread_list_free(list);
}

TEST(Startup, VersionBanner) {
    kivo_test::LogCapture capture;
    // A copy, so the changed fields do not touch the build's own data. The branch number is not
    // set here, and the "(0)" in the banner comes from it.
    Version dirty = *version_get();
    dirty.version = "r497";
    dirty.build_date = "2026-12-01";
    dirty.git_hash = "abc123";
    dirty.git_branch = "main";
    dirty.build_is_dirty = true;
    orvan_print_version("Firmware", &dirty);
    orvan_print_version("Updater", nullptr);
    std::string log = capture.text();
    EXPECT_NE(log.find("\r\n\tFirmware version:\tr497\r\n\tBuild date:\t\t2026-12-01\r\n\tGit Commit:\t\tabc123 (0) "
                       "(dirty)\r\n\tGit Branch:\t\tmain\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("No build info for Updater"), std::string::npos);
    EXPECT_EQ(version_get()->magic, 0xBE40);
    EXPECT_EQ(version_get_target(nullptr), 21);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
}
