/* The web library over the device's TCP/IP stack: what a manager's wake-up
 * pipe costs the stack, a wake-up ending a long poll at once, and a pipe
 * that cannot be made reported as an error. */
#include "kivo_test.h"

#include <mongoose.h>
#include <network.h>

#include "lwip/stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t udp_blocks_used() {
    return lwip_stats.memp[MEMP_UDP_PCB]->used;
}

int32_t in_net_thread(const std::function<void()>& body) {
    return kivo_test::run_in_thread([&] {
        network_init_current_thread();
        body();
        network_deinit_current_thread();
        return 0;
    }, "MgNetTest");
}

class MgNet : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
    }
};

TEST_F(MgNet, EachManagersPipeCostsOneUdpBlockAndWakesALongPoll) {
    in_net_thread([] {
        // The shared sender exists once the first pipe is made.
        struct mg_mgr first;
        mg_mgr_init(&first);
        ASSERT_TRUE(mg_wakeup_init(&first));
        size_t before = udp_blocks_used();
        std::vector<struct mg_mgr> mgrs(4);
        for(auto& mgr : mgrs) {
            mg_mgr_init(&mgr);
            ASSERT_TRUE(mg_wakeup_init(&mgr));
        }
        EXPECT_EQ(udp_blocks_used() - before, mgrs.size());
        // A wake-up from another thread ends a poll that would wait 60 s.
        std::atomic<bool> delivered{false};
        struct mg_connection* c = mg_listen(&mgrs[2], "tcp://127.0.0.1:0", nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        c->fn_data = &delivered;
        c->fn = [](struct mg_connection* conn, int ev, void*) {
            if(ev == MG_EV_WAKEUP) static_cast<std::atomic<bool>*>(conn->fn_data)->store(true);
        };
        unsigned long id = c->id;
        std::thread other([&] { EXPECT_TRUE(mg_wakeup(&mgrs[2], id, "x", 1)); });
        auto start = kivo_get_tick();
        while(!delivered) mg_mgr_poll(&mgrs[2], 60000);
        other.join();
        EXPECT_LT(kivo_get_tick() - start, 30000u) << "the poll waited for its time instead of the wake-up";
        for(auto& mgr : mgrs) mg_mgr_free(&mgr);
        mg_mgr_free(&first);
        EXPECT_EQ(udp_blocks_used(), before - 1);
    });
}

TEST_F(MgNet, APipeThatCannotBeMadeIsReportedAndRefusesWakeups) {
    in_net_thread([] {
        kivo_test::LogCapture log;
        std::vector<struct mg_mgr*> made;
        struct mg_mgr* failed = nullptr;
        // Take every UDP block; the manager that finds none says so.
        for(int i = 0; i < MEMP_NUM_UDP_PCB + 2 && failed == nullptr; i++) {
            auto* mgr = new struct mg_mgr;
            mg_mgr_init(mgr);
            if(mg_wakeup_init(mgr)) {
                made.push_back(mgr);
            } else {
                failed = mgr;
            }
        }
        ASSERT_NE(failed, nullptr);
        EXPECT_FALSE(mg_wakeup(failed, 1, "x", 1)); // never queued for a poll that would not wake
        EXPECT_NE(log.text().find("wake-up pipe failed"), std::string::npos) << log.text();
        mg_mgr_free(failed);
        delete failed;
        for(auto* mgr : made) {
            mg_mgr_free(mgr);
            delete mgr;
        }
        // Room again: a new manager gets its pipe.
        struct mg_mgr again;
        mg_mgr_init(&again);
        EXPECT_TRUE(mg_wakeup_init(&again));
        mg_mgr_free(&again);
    });
}

} // namespace
