/* The power service against the simulated charger, battery and USB-C
 * source. Kernel time is the test clock; the USB source answers in real time. */
#include "cli_command.h"
#include "kivo_test.h"

#include <kivo_hal.h>
#include <power_i.h>
#include <sim_board.h>
#include <sim_charger.h>
#include <sim_wire_i.h>

#include <sys/socket.h>
#include <unistd.h>
#include <sim_usb_pd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using kivo_test::LogCapture;
using kivo_test::ManualClock;
using kivo_test::run_cli_command;
using kivo_test::wait_blocked;
using kivo_test::wait_until;

namespace {

// Runs the power service on its own kernel thread while the test body drives it from outside. A
// test sets up the simulated chip or source, calls start(), then moves the clock with tick() and
// looks at the log, the chip's snapshot, the events or the switch orders. Events and switch orders
// arrive through callbacks, so both lists are shared between threads under mutex_.
class PowerServiceTest : public testing::Test {
protected:
    // The simulated charger and USB source outlive a single test, so what an earlier test left
    // behind (an absent chip, a low charge, faults, a plugged source) is undone here before the
    // service exists.
    void SetUp() override {
        sim::usb_source_unplug();
        auto& chip = sim::charger_chip();
        chip.set_present(true);
        chip.set_battery_present(true);
        chip.set_charge_percent(80);
        chip.clear_faults();
        // The handler captures this, which is why TearDown has to remove it before the fixture is
        // destroyed.
        chip.set_power_switch_handler([this](sim::PowerSwitch action) {
            std::lock_guard<std::mutex> guard(mutex_);
            switches_.push_back(action);
        });
        // A function-local static, so the folder is made once and shared by the tests of one
        // process. The pattern is a char array because mkdtemp writes the final name into it.
        static std::string state_dir = [] {
            char pattern[] = "/tmp/power_test_XXXXXX";
            return std::string(mkdtemp(pattern));
        }();
        sim::board_config().state_dir = state_dir; // the retained record lives there
        kivo_hal_nvm_init();
        // The retained record can carry this flag over from an earlier test. Left set, it would
        // send the next start() towards shipping mode.
        kivo_hal_nvm_set_flag(KivoHalNvmFlagRebootIntoShippingMode, false);
    }

    void TearDown() override {
        // The service thread has to end before the switch handler goes away. For a test that never
        // started the service, or stopped it itself, this returns at once.
        stop();
        sim::usb_source_unplug();
        sim::charger_chip().set_power_switch_handler(nullptr);
    }

    // The semaphore starts at 0 and body() releases it once power_ is set and the record exists,
    // so power_ can be used from the acquire on. The subscription comes after that: events
    // published while the service is being allocated are not recorded, and the tests check
    // start-up through the log instead.
    void start() {
        ready_ = kivo_semaphore_alloc(1, 0);
        thread_ = kivo_thread_alloc_ex("PowerSrv", 8192, body, this);
        kivo_thread_start(thread_);
        kivo_semaphore_acquire(ready_, KivoWaitForever);
        subscription_ = kivo_pubsub_subscribe(power_get_pubsub(power_), on_event, this);
        settle();
    }

    void stop() {
        // Makes a second stop() harmless: a test may stop the service to start it again, and
        // TearDown calls this once more.
        if(!thread_) return;
        kivo_pubsub_unsubscribe(power_get_pubsub(power_), subscription_);
        // Unsubscribing comes first because it needs the service alive. Once the loop stops,
        // body() goes on to free the service, so power_ is dangling from here until the next
        // start().
        kivo_event_loop_stop(power_->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        kivo_semaphore_free(ready_);
        thread_ = nullptr;
    }

    // Waits until the service thread is blocked, meaning it has worked through what it was given.
    // A failed ASSERT leaves just this helper: the failure is recorded, but the calling test
    // carries on.
    void settle() {
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    // One service period. Settling after the advance means the effects of the tick can be checked
    // as soon as this returns.
    void tick() {
        clock_.advance(POWER_TICK_MS);
        settle();
    }

    // Returns the recorded events and empties the list, so a later has_event() or take_events()
    // sees just what came after this call.
    std::vector<uint8_t> take_events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(events_, {});
    }

    // A copy, and the list is not emptied: the orders add up over a stop() and a new start()
    // within one test.
    std::vector<sim::PowerSwitch> switches() {
        std::lock_guard<std::mutex> guard(mutex_);
        return switches_;
    }

    bool has_event(uint8_t type) {
        std::lock_guard<std::mutex> guard(mutex_);
        for(uint8_t event : events_) {
            if(event == type) return true;
        }
        return false;
    }

    /* power_reboot on the test clock: time moves while the service waits. */
    void reboot(PowerRebootMode mode) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            power_reboot(power_, mode);
            done = true;
        });
        // power_reboot blocks its caller while the service waits on the test clock, so it runs on
        // a helper thread and this one moves time in steps of 10 until the call has returned.
        // Settling before a step lets the service reach its wait first; calling power_reboot
        // directly from the test would leave nobody to advance the clock.
        while(!done) {
            settle();
            clock_.advance(10);
        }
        caller.join();
    }

    size_t count_log(const std::string& text) {
        std::string log = log_.text();
        size_t count = 0;
        for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
        return count;
    }

    // An unknown profile name fails the ASSERT and returns before anything is plugged in.
    void plug(const char* profile) {
        sim::UsbSourceProfile p;
        ASSERT_TRUE(sim::usb_source_profile(profile, &p));
        sim::usb_source_plug(p);
    }

    ManualClock clock_;
    LogCapture log_;
    // Written on the service thread before ready_ is released and read by the tests after they
    // acquire it; that order is what makes the unlocked access work.
    Power* power_ = nullptr;

private:
    // The service is allocated, run and freed on this one thread. The record is destroyed before
    // the object it points to is freed.
    static int32_t body(void* context) {
        auto* self = static_cast<PowerServiceTest*>(context);
        self->power_ = power_alloc();
        kivo_record_create(RECORD_POWER, self->power_);
        kivo_semaphore_release(self->ready_);
        kivo_event_loop_run(self->power_->event_loop);
        kivo_record_destroy(RECORD_POWER);
        power_free(self->power_);
        return 0;
    }

    // Keeps just the type of the event, so tests can check which events came and in what order,
    // but not their contents.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<PowerServiceTest*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->events_.push_back(static_cast<const PowerEvent*>(message)->type);
    }

    KivoSemaphore* ready_ = nullptr;
    KivoThread* thread_ = nullptr;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<uint8_t> events_;
    std::vector<sim::PowerSwitch> switches_;
};

TEST_F(PowerServiceTest, BatteryPresenceAndInfo) {
    start();
    EXPECT_NE(log_.text().find("Charger is ready"), std::string::npos);
    EXPECT_NE(log_.text().find("Battery is present"), std::string::npos);
    EXPECT_TRUE(power_is_battery_ready(power_));
    EXPECT_FALSE(power_is_usb_connected(power_));
    // The charger was programmed with the service's limits.
    auto snapshot = sim::charger_chip().snapshot();
    EXPECT_EQ(snapshot.charge_limit_ma, 1500u);
    EXPECT_EQ(snapshot.input_limit_ma, 500u);

    tick();
    PowerInfo info;
    power_get_info(power_, &info);
    EXPECT_FALSE(info.is_charging);
    // Negative because the battery is discharging: no USB source is plugged in.
    EXPECT_EQ(info.current_battery, -150);
    EXPECT_NEAR(info.voltage_battery, snapshot.battery_voltage_mv, 2.0f);
    EXPECT_NEAR(info.charge, 80, 3);
    EXPECT_NEAR(power_get_temperature_battery_celsius(info.temperature_battery), 25.0f, 0.5f);
    EXPECT_FLOAT_EQ(info.temperature_charger, 35.0f);

    take_events();
    sim::charger_chip().set_battery_present(false);
    tick();
    EXPECT_TRUE(has_event(PowerEventBatteryNotPresent));
    EXPECT_FALSE(power_is_battery_ready(power_));
    sim::charger_chip().set_battery_present(true);
    tick();
    EXPECT_TRUE(has_event(PowerEventBatteryPresent));
    EXPECT_NE(log_.text().find("Battery is ready"), std::string::npos);
    EXPECT_TRUE(power_is_battery_ready(power_));
}

TEST_F(PowerServiceTest, FallingVoltageWalksTheBatteryStates) {
    // Set before start() so that the filter's first reading is already the low voltage. Changed
    // afterwards, three ticks would cover only about 27 % of the way down (1 - 0.9 * 0.9 * 0.9).
    sim::charger_chip().set_charge_percent(12); // about 3155 mV at rest
    start();
    take_events();
    // The filter starts at the first reading, then moves a tenth per tick.
    for(int i = 0; i < 3; i++) tick();
    EXPECT_EQ(power_->battery_state, PowerBatteryStateLow);
    auto events = take_events();
    std::vector<uint8_t> expected = {PowerEventBatteryNormalStop, PowerEventBatteryLowStart};
    std::vector<uint8_t> states;
    for(uint8_t e : events) {
        // Picks out the battery state events by their place in the enum, up to
        // PowerEventBatteryCriticalStop. An unrelated event added before that value would land in
        // this list and break the comparison.
        if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
    }
    EXPECT_EQ(states, expected);
}

TEST_F(PowerServiceTest, UsbFiveVoltSourceAndPowerOffRefused) {
    start();
    take_events();
    plug("5v");
    ASSERT_TRUE(wait_until([&] { return has_event(PowerEventUsbConnectionStateUpdate); }));
    settle();
    EXPECT_TRUE(power_is_usb_connected(power_));
    // With USB connected the call is refused with false; the empty switch list further down
    // confirms that the charger got no order either.
    EXPECT_FALSE(power_off(power_));
    tick(); // charging starts: power delivery starts with it
    EXPECT_TRUE(has_event(PowerEventChargingStateUpdate));
    EXPECT_NE(log_.text().find("Initializing USB PD"), std::string::npos);
    // The source reaches its contract before the service has necessarily handled and logged it, so
    // the contract and the log line are awaited one after the other, and settle() then covers the
    // input limit.
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().contract_pdo == 1; }));
    ASSERT_TRUE(wait_until([&] { return log_.text().find("[1] fixed 5.000V 3.000A") != std::string::npos; }));
    settle();
    // Only 5 V on offer: no 9 V request follows, the input limit is the source's current.
    EXPECT_EQ(sim::usb_source_state().requests, 1u);
    EXPECT_EQ(sim::charger_chip().snapshot().input_limit_ma, 3000u);
    EXPECT_TRUE(switches().empty());
    // The USB connection is announced once, though both the interrupt and the tick saw it.
    auto events = take_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 1);
}

TEST_F(PowerServiceTest, NineVoltSourceIsAskedForNineVolts) {
    start();
    plug("9v");
    tick();
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().contract_pdo == 2; }));
    ASSERT_TRUE(wait_until([&] { return log_.text().find("USB PD Mode: 9.000V 3.000A") != std::string::npos; }));
    settle();
    EXPECT_EQ(sim::charger_chip().snapshot().vbus_mv, 9000u);
    PowerPdInfo pd;
    power_get_pd_info(power_, &pd);
    EXPECT_EQ(pd.cap_number, 3);
    EXPECT_EQ(pd.voltage_set, 9000);
    // cap_id counts from 0 while the source's contract_pdo counts from 1, so the same 9 V offer is
    // 1 here and 2 there.
    EXPECT_EQ(pd.cap_id, 1);
    EXPECT_NE(log_.text().find("PD Capabilities: 3 (default 3.000A)"), std::string::npos);

    std::string out = run_cli_command(power_cli_command, "pd_info");
    EXPECT_NE(out.find("FIX 9000 mV 3000 mA"), std::string::npos) << out;
    EXPECT_NE(out.find("FIX 15000 mV 2000 mA"), std::string::npos) << out;

    // A PPS source answers a request inside its range.
    sim::usb_source_unplug();
    settle();
    plug("pps");
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().contract_pdo == 2; }));
    settle();
    // The source first settles on its second offer; 10000 mV moves the contract to the third, the
    // adjustable one.
    power_set_pd_mode(power_, 10000);
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().vbus_mv == 10000; }));
    EXPECT_EQ(sim::usb_source_state().contract_pdo, 3);
    ASSERT_TRUE(wait_until([&] { return log_.text().find("USB PD Mode: 10.000V") != std::string::npos; }));
    settle();
    // The PPS contract is kept alive every 10 s with the same request,
    // without another report to the service.
    uint32_t requests = sim::usb_source_state().requests;
    // Drops the report of the 10 V contract, so that the search at the end can find just a report
    // caused by the keep-alive.
    log_.clear();
    // 9999 ms is one short of the period and must not cause a request; the single millisecond
    // after it completes the 10 s and must.
    clock_.advance(9999);
    settle();
    EXPECT_EQ(sim::usb_source_state().requests, requests);
    clock_.advance(1);
    ASSERT_TRUE(wait_until([&] { return sim::usb_source_state().requests == requests + 1; }));
    settle();
    EXPECT_EQ(sim::usb_source_state().vbus_mv, 10000u);
    EXPECT_EQ(log_.text().find("USB PD Mode"), std::string::npos) << log_.text();
}

TEST_F(PowerServiceTest, RepeatedHardResetsFallBackToPassiveMode) {
    start();
    plug("hrst");
    tick();
    ASSERT_TRUE(wait_until([&] { return log_.text().find("Fallback to passive mode") != std::string::npos; }));
    // The third reset in a row is the one that triggers the fallback. The request count stays at
    // three as well, one for each reset.
    EXPECT_EQ(sim::usb_source_state().hard_resets, 3u);
    settle();
    // Nothing more is asked for.
    EXPECT_EQ(sim::usb_source_state().requests, 3u);
}

TEST_F(PowerServiceTest, PowerOffAndShippingMode) {
    start();
    EXPECT_TRUE(power_off(power_));
    // power_off can return before the charger has received the order, so the order is awaited.
    ASSERT_TRUE(wait_until([&] { return !switches().empty(); }));
    EXPECT_EQ(switches(), std::vector<sim::PowerSwitch>{sim::PowerSwitch::Ship});
    stop();

    // With USB in, shipping mode waits for the cable to go.
    kivo_hal_nvm_set_flag(KivoHalNvmFlagRebootIntoShippingMode, true);
    plug("legacy");
    log_.clear();
    start();
    // The flag is used up at start, so a later restart does not head for shipping mode again.
    EXPECT_FALSE(kivo_hal_nvm_is_flag_set(KivoHalNvmFlagRebootIntoShippingMode));
    EXPECT_NE(log_.text().find("Awaiting for USB to be disconnected to enter shipping mode..."), std::string::npos);
    tick();
    // Still the one order from the first half of the test: a tick with the cable in must not add
    // another. The second order comes after the unplug.
    EXPECT_EQ(switches().size(), 1u);
    sim::usb_source_unplug();
    tick();
    EXPECT_NE(log_.text().find("Entering shipping mode..."), std::string::npos);
    EXPECT_EQ(switches().size(), 2u);
}

TEST_F(PowerServiceTest, MissingChargerKeepsTheServiceRunning) {
    sim::charger_chip().set_present(false);
    start();
    EXPECT_NE(log_.text().find("Charger is absent"), std::string::npos);
    EXPECT_NE(log_.text().find("Battery is not present"), std::string::npos);
    EXPECT_FALSE(power_is_battery_ready(power_));
    tick();
    tick();
    tick();
    // Once per loss, not at every look for it.
    EXPECT_EQ(count_log("Charger is absent"), 1u) << log_.text();
    PowerInfo info;
    power_get_info(power_, &info);
    EXPECT_EQ(info.charge, 0);
    // The chip comes back (or answers late): it is set up at the next tick.
    sim::charger_chip().set_present(true);
    log_.clear();
    tick();
    EXPECT_NE(log_.text().find("Charger is ready"), std::string::npos);
    EXPECT_TRUE(power_is_battery_ready(power_));
    // And one that stops answering is dropped again without a crash; nothing then tells
    // the battery is there.
    take_events();
    // Cleared so that the count below covers this second loss alone.
    log_.clear();
    sim::charger_chip().set_present(false);
    tick();
    tick();
    EXPECT_FALSE(power_is_battery_ready(power_));
    // Compares the whole list: two ticks without the chip must publish this one event and nothing
    // else.
    EXPECT_EQ(take_events(), std::vector<uint8_t>{PowerEventBatteryNotPresent});
    EXPECT_EQ(count_log("Charger is absent"), 1u) << log_.text();
}

TEST_F(PowerServiceTest, EachRebootKind) {
    // The service thread is running when the death tests start, and a plain fork would copy just
    // the calling thread. In this style the child runs the test again from its beginning up to the
    // statement, so the co-processor part above the death tests is repeated there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    // The co-processor, seen on its lines: a reset pulse with the strap high (its own firmware)
    // or held low over it (its boot loader).
    int lines[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, lines), 0);
    sim::lines_attach(lines[0]);
    // Reads what is queued without blocking and stops when the socket is empty. That is enough
    // because reboot() returns after the service has finished the line changes.
    auto line_changes = [&] {
        std::string text;
        char buffer[256];
        ssize_t got;
        while((got = recv(lines[1], buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) text.append(buffer, got);
        return text;
    };
    reboot(PowerRebootNormal917);
    EXPECT_EQ(line_changes(), "rst 0\nrst 1\n");
    reboot(PowerRebootDfu917);
    // The strap goes low before the reset pulse and is let go after it, so it is held low at the
    // moment the reset ends.
    EXPECT_EQ(line_changes(), "swo 0\nrst 0\nrst 1\nswo 1\n");
    sim::lines_attach(-1);
    close(lines[1]);
    EXPECT_TRUE(switches().empty());
    // The main processor: a reset (the simulator re-executes itself, here it ends with 3), its
    // boot loader (nothing to flash here: it stops), and the charger's power cycle.
    EXPECT_EXIT(reboot(PowerRebootNormal), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(reboot(PowerRebootNormalU5), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(reboot(PowerRebootDfuU5), testing::ExitedWithCode(0), "");
    EXPECT_DEATH(
        {
            sim::charger_chip().set_power_switch_handler([](sim::PowerSwitch action) {
                // This runs in the death test's child process, whose switches_ the parent cannot
                // see, so the order is reported on stderr, where EXPECT_DEATH looks for it.
                if(action == sim::PowerSwitch::PowerCycle) fprintf(stderr, "power cycle requested\n");
            });
            reboot(PowerRebootHardware);
        },
        "power cycle requested");
}

TEST_F(PowerServiceTest, ChargeAmountChangesAreAnnounced) {
    start();
    tick();
    // The events of start-up and the first tick are thrown away; the next tick then shows that an
    // unchanged charge is not announced.
    take_events();
    tick();
    EXPECT_FALSE(has_event(PowerEventChargeAmountUpdate)); // nothing changed
    sim::charger_chip().set_charge_percent(40);
    tick();
    EXPECT_TRUE(has_event(PowerEventChargeAmountUpdate));
    PowerInfo info;
    power_get_info(power_, &info);
    EXPECT_LT(info.charge, 80);
}

TEST_F(PowerServiceTest, HardResetsCountInARowUntilAContract) {
    start();
    plug("9v");
    tick();
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().contract_pdo == 2; }));
    // Two hard resets before each of two contracts: never three in a row.
    for(uint16_t millivolts : {5000, 9000}) {
        // Four resets in total, two per round, while three in a row would cause the fallback. The
        // test passes only if a contract sets the count back to zero.
        sim::usb_source_hard_reset_next(2);
        uint32_t before = sim::usb_source_state().hard_resets;
        power_set_pd_mode(power_, millivolts);
        ASSERT_TRUE(wait_until([&] {
            auto state = sim::usb_source_state();
            // 9000 is expected in both rounds, also after asking for 5000: the resets throw that
            // request away and the new negotiation ends at 9 V again.
            return state.hard_resets == before + 2 && state.contract_pdo != 0 && state.vbus_mv == 9000;
        })) << millivolts;
        settle();
    }
    EXPECT_EQ(log_.text().find("Fallback to passive mode"), std::string::npos) << log_.text();
    EXPECT_EQ(sim::usb_source_state().goodcrc_mismatches, 0u);
}

TEST_F(PowerServiceTest, FlippedPlugSinkCapsAndUnsupportedMessages) {
    start();
    plug("9v-cc2");
    tick();
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().contract_pdo == 2; }));
    settle();
    PowerPdInfo pd;
    power_get_pd_info(power_, &pd);
    // The same source as "9v" but with the plug turned over, so the service must report the other
    // line and still reach the 9 V contract.
    EXPECT_EQ(pd.cc_line, 2);
    ASSERT_TRUE(sim::usb_source_get_sink_cap());
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().sink_caps == 1; }));
    ASSERT_TRUE(sim::usb_source_send_unsupported());
    ASSERT_TRUE(wait_until([] { return sim::usb_source_state().not_supported == 1; }));
    settle();
    EXPECT_NE(log_.text().find("Unsupported control msg 17"), std::string::npos);
    EXPECT_EQ(sim::usb_source_state().goodcrc_mismatches, 0u);
    EXPECT_EQ(sim::usb_source_state().contract_pdo, 2); // the contract holds
}

TEST_F(PowerServiceTest, CommandChecksItsArguments) {
    start();
    // The arguments below are wrong in different ways: missing, unknown, not a number, negative,
    // out of range for a switch, or followed by an extra word. They must all lead to the usage
    // text.
    const char* usage_start = "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n";
    for(const char* args : {"", "frob", "reboot now", "boot", "boot sw", "ch 2", "ch", "ch_current", "ch_current 12a",
                            "ch_current -5", "pd_set", "off now"}) {
        std::string out = run_cli_command(power_cli_command, args);
        // rfind with position 0 tests for a prefix, so what follows the heading of the usage text
        // is left open.
        EXPECT_EQ(out.rfind(usage_start, 0), 0u) << "power " << args << ":\n" << out;
    }
    EXPECT_EQ(run_cli_command(power_cli_command, "ch_current 2000"), "Charge current must be 0..1500 mA\r\n");
    // 1501 is the first value above the limit. After both refusals the chip must still hold its
    // 1500 mA.
    EXPECT_EQ(run_cli_command(power_cli_command, "ch_current 1501"), "Charge current must be 0..1500 mA\r\n");
    EXPECT_EQ(sim::charger_chip().snapshot().charge_limit_ma, 1500u);
    EXPECT_EQ(run_cli_command(power_cli_command, "ch_current 1000"), "");
    EXPECT_EQ(sim::charger_chip().snapshot().charge_limit_ma, 1000u);
    EXPECT_EQ(run_cli_command(power_cli_command, "ch 0"), "");
    EXPECT_FALSE(sim::charger_chip().snapshot().charge_enabled);
    tick();
    std::string info = run_cli_command(power_cli_command, "info");
    EXPECT_NE(info.find("charge_enabled                : false\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("charge_ilim_battery           : 1000 mA\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("faults                        : none\r\n"), std::string::npos) << info;
    sim::charger_chip().set_fault("VBUS_OVP", true);
    sim::charger_chip().set_fault("THERM_SHUT", true);
    // The faults are set on the chip; the tick gives the service the chance to read them before
    // info prints them.
    tick();
    info = run_cli_command(power_cli_command, "info");
    EXPECT_NE(info.find("faults                        : VBUS_OVP THERM_SHUT\r\n"), std::string::npos) << info;
}

} // namespace
