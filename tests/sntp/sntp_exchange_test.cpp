/* One exchange of the time service over the real stack, on an interface
 * bridged to a user-mode LAN whose host address reaches the test's peers:
 * chronyd sets a clock that is an hour behind; a silent server is given up
 * after 30 s of the test clock, once; a faulty reply is an error. */
#include "bridged_netif.h"
#include "client_peers.h"
#include "kivo_test.h"

#include <network.h>
#include <kivo_hal.h>
#include <sim_rtc.h>
#include <sntp_i.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>

namespace {

using client_test::HostPeer;
using client_test::peer_command;

const char* const kHost = "10.0.2.16";

// Counts matches from each start position, overlapping ones included ("aa" is found twice in
// "aaa"). The tests use it to tell one log line from a repeated one.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Milliseconds since the Unix epoch, the same scale as the RTC timestamps, so the two can be
// subtracted directly.
int64_t host_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SntpExchangeTest : public ::testing::Test {
protected:
    // The network service is started once per process; the record check skips it when another
    // suite has already done so.
    static void SetUpTestSuite() {
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
    }

    // Runs the exchange to its end on a thread with the service's thread name and passes the bool
    // back as a return code. It blocks the caller, so a test that must move the clock meanwhile
    // cannot use it.
    bool exchange(const std::string& url) {
        return kivo_test::run_in_thread([&] { return sntp_time_update_exchange(url.c_str(), nullptr) ? 1 : 0; },
                                        SNTP_UPDATE_THREAD_NAME, 16384) == 1;
    }

    kivo_test::BridgedNetif lan_{"WL", 1, 0x0A00020F};
};

TEST_F(SntpExchangeTest, ARealNtpServerSetsTheClock) {
    client_test::TempDir dir;
    uint16_t port = client_test::free_udp_port();
    // "local stratum 8" lets chronyd answer without a time source of its own, and "cmdport 0"
    // keeps its command port closed. The -x option below stops it from changing the computer's
    // clock.
    std::ofstream(dir.path() + "/chrony.conf") << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\n"
                                                << "local stratum 8\ncmdport 0\npidfile " << dir.path() << "/chronyd.pid\n";
    HostPeer chronyd({"/usr/sbin/chronyd", "-f", dir.path() + "/chrony.conf", "-d", "-x", "-u", "root"}, false);
    ASSERT_TRUE(chronyd.running());
    std::string url = "udp://" + std::string(kHost) + ":" + std::to_string(port);
    // The exchange is run once, so chronyd must already be answering before it begins.
    ASSERT_TRUE(client_test::wait_for_ntp(port));
    kivo_test::LogCapture log;
    // One hour behind the computer's clock, so the correction must carry a plus sign.
    kivo_hal_rtc_set_timestamp_ms(static_cast<uint64_t>(host_now_ms() - 3600 * 1000));
    // On the exchange thread's stack as the board has it: a tenth stays free.
    bool ok = false;
    uint32_t used_percent = kivo_test::run_on_board_sized_stack(
        [&] { ok = sntp_time_update_exchange(url.c_str(), nullptr); }, SNTP_UPDATE_THREAD_NAME, "sntp",
        SNTP_UPDATE_THREAD_STACK);
    ASSERT_TRUE(ok) << log.text();
    EXPECT_LE(used_percent, 90u);
    // Signed difference, so either direction counts. Two seconds cover the round trip and the time
    // between the two readings.
    EXPECT_LT(std::llabs(static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms()) - host_now_ms()), 2000);
    // An hour, give or take the way there and back.
    EXPECT_TRUE(std::regex_search(log.text(), std::regex("RTC time adjusted by \\+(3599|3600)\\.\\d{3} seconds")))
        << log.text();
    EXPECT_NE(log.text().find("Exact UTC time: "), std::string::npos);
    // Leaves the clock at the real time for the tests that follow.
    kivo_hal_rtc_set_timestamp_ms(static_cast<uint64_t>(host_now_ms()));
}

TEST_F(SntpExchangeTest, ASilentServerIsGivenUpOnceAfterThirtySeconds) {
    HostPeer silent(peer_command({"udp-silent"}));
    ASSERT_NE(silent.port(), 0);
    std::string url = "udp://" + std::string(kHost) + ":" + std::to_string(silent.port());
    // In place before the thread starts, so that the exchange's waiting is measured on the test's
    // clock.
    kivo_test::ManualClock clock;
    kivo_test::LogCapture log;
    std::atomic<int> result{-1};
    // A thread started by hand, since the test has to advance the clock while the exchange is
    // still waiting.
    KivoThread* thread = kivo_thread_alloc_ex(
        SNTP_UPDATE_THREAD_NAME, 16384,
        [](void* context) -> int32_t {
            auto* url = static_cast<std::string*>(context);
            return sntp_time_update_exchange(url->c_str(), nullptr) ? 1 : 0;
        },
        &url);
    kivo_thread_start(thread);
    // 29 s of polls: nothing yet.
    for(int i = 0; i < 29; i++) clock.advance(SNTP_UPDATE_POLL_MS);
    EXPECT_EQ(kivo_thread_get_state(thread), KivoThreadStateRunning);
    EXPECT_EQ(count(log.text(), "SNTP time update timeout"), 0);
    // Each try moves the clock one more poll, so the thread need not have handled every earlier
    // step yet.
    ASSERT_TRUE(kivo_test::wait_until([&] {
        clock.advance(SNTP_UPDATE_POLL_MS);
        return kivo_thread_get_state(thread) == KivoThreadStateStopped;
    }, 20000));
    kivo_thread_join(thread);
    // The return code has to be read before the thread is freed.
    result = kivo_thread_get_return_code(thread);
    kivo_thread_free(thread);
    EXPECT_EQ(result, 0);
    // Silence is reported as a timeout, once, and not as an error as well.
    EXPECT_EQ(count(log.text(), "SNTP time update timeout"), 1);
    EXPECT_EQ(count(log.text(), "SNTP error"), 0);
}

// A packet that answers in client mode must be refused, with the reason in the log and the clock
// left alone.
TEST_F(SntpExchangeTest, AFaultyReplyIsAnError) {
    HostPeer peer(peer_command({"sntp-bad", "client-mode"}));
    ASSERT_NE(peer.port(), 0);
    kivo_test::LogCapture log;
    uint64_t before = kivo_hal_rtc_get_timestamp_ms();
    EXPECT_FALSE(exchange("udp://" + std::string(kHost) + ":" + std::to_string(peer.port())));
    EXPECT_NE(log.text().find("SNTP error: SNTP reply refused: not a server reply"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("RTC time adjusted"), std::string::npos);
    // The subtraction is unsigned: a clock that went back would wrap to a huge number and fail as
    // well. A minute leaves room for the time the exchange itself takes.
    EXPECT_LT(kivo_hal_rtc_get_timestamp_ms() - before, 60000u);
}

} // namespace
