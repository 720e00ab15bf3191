/* The status lights service: its command bytes, the automatic brightness,
 * the stored setting and the light-level events. */
#include "kivo_test.h"

#include <light_sensor.h>
#include <status_lights_i.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

using kivo_test::wait_blocked;
using kivo_test::wait_until;

namespace {

using Command = std::vector<uint8_t>;

// Expected commands are built with the service's own encoder, so the service tests check which
// values are sent and when. The byte layout itself is pinned only by the Bytes test below.
Command brightness_command(float value) {
    uint8_t bytes[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_encode_brightness(bytes, value);
    return Command(bytes, bytes + sizeof(bytes));
}

TEST(StatusLightsCommand, Bytes) {
    uint8_t bytes[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_encode_preset(bytes, StatusLightsPresetFade, Color{0x10, 0x20, 0x30, 0xFF});
    // Preset, then the four colour bytes, then zeros up to 12 bytes. Byte 8 stays 0 here and is 1
    // in a brightness command.
    EXPECT_EQ(Command(bytes, bytes + 12), (Command{2, 0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0, 0, 0, 0}));
    status_lights_encode_brightness(bytes, 0.5f);
    // The first four bytes are a little-endian 32-bit float: 0.5 is 0x3F000000, and 1.0 below is
    // 0x3F800000.
    EXPECT_EQ(Command(bytes, bytes + 12), (Command{0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0}));
    status_lights_encode_brightness(bytes, 1.0f);
    EXPECT_EQ(Command(bytes, bytes + 12), (Command{0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(StatusLightsCommand, AutomaticBrightness) {
    // The values agree with 5 + 85 * level / 10 rounded down: level 1 gives 13.5 and so 13, level
    // 7 gives 64.5 and so 64.
    const uint8_t expected[11] = {5, 13, 22, 30, 39, 47, 56, 64, 73, 81, 90};
    for(uint8_t level = 0; level <= 10; level++) EXPECT_EQ(status_lights_auto_brightness(level), expected[level]);
    // A level above 10 is held at the value for 10.
    EXPECT_EQ(status_lights_auto_brightness(200), 90);
}

/* The service on its thread with the storage service and a light sensor
 * channel of the test's own; commands are captured instead of sent. */
class StatusLightsTest : public testing::Test {
protected:
    void SetUp() override {
        // The channel is registered before any start(), so the service can find it under its
        // record.
        light_events_ = kivo_pubsub_alloc();
        kivo_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_events_);
    }

    void TearDown() override {
        // The service must be gone before its channel is. After a test that has already stopped
        // it, this does nothing.
        stop();
        kivo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
        kivo_pubsub_free(light_events_);
    }

    // Returns with the start-up work done, so the first command is already there for take(). May
    // be called again after stop(), which is how the tests imitate a restart.
    void start(uint32_t stack_size = 8192) {
        thread_ = kivo_thread_alloc_ex("StatusLightsSrv", stack_size, body, this);
        kivo_thread_set_appid(thread_, "status_lights");
        kivo_thread_start(thread_);
        ASSERT_TRUE(wait_until([this] { return lights_ != nullptr; }));
        settle();
    }

    void stop() {
        if(!thread_) return;
        // The service is freed by body() on its own thread once the loop ends, so lights_ must not
        // be used from here on. Clearing both pointers below lets start() wait for the new service
        // and not see the old one.
        kivo_event_loop_stop(lights_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        thread_ = nullptr;
        lights_ = nullptr;
    }

    void settle() {
        // A round trip through the queue: everything posted before is handled.
        status_lights_get_brightness(lights_);
        // The answer may arrive while the thread is still finishing its turn, so wait until it
        // blocks.
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    void light_level(uint8_t level) {
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        kivo_pubsub_publish(light_events_, &event);
        settle();
    }

    // Hands over the captured commands and empties the list, so each check sees only what was sent
    // since the last call.
    std::vector<Command> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(sent_, {});
    }

    std::string settings() {
        return storage_test::host_read(storage_.ext() / "apps_data" / "status_lights" / "config.json");
    }

    // Lives for the whole test, so a file stored before stop() is still there at the next start().
    storage_test::StorageService storage_;
    std::atomic<StatusLights*> lights_{nullptr};
    KivoPubSub* light_events_ = nullptr;
    KivoThread* thread_ = nullptr;

private:
    static int32_t body(void* context) {
        auto* self = static_cast<StatusLightsTest*>(context);
        StatusLights* lights = status_lights_alloc(sink, self);
        // Comes before lights_ is set, so no test can change the brightness ahead of the load.
        status_lights_load_settings(lights);
        self->lights_ = lights;
        kivo_event_loop_run(lights->event_loop);
        status_lights_free(lights);
        return 0;
    }

    // Copies the bytes, so nothing depends on how long the caller's buffer lasts. The mutex is
    // needed because take() runs on the test's thread.
    static void sink(const uint8_t* command, size_t size, void* context) {
        auto* self = static_cast<StatusLightsTest*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->sent_.emplace_back(command, command + size);
    }

    std::mutex mutex_;
    std::vector<Command> sent_;
};

TEST_F(StatusLightsTest, AutomaticByDefaultFollowsTheLightLevel) {
    start();
    // No light level has arrived yet, so level 0 applies: 5 percent.
    EXPECT_EQ(take(), std::vector<Command>{brightness_command(0.05f)});
    // The getter reports the automatic setting, 255, and not the 5 percent in force.
    EXPECT_EQ(status_lights_get_brightness(lights_), 255);
    EXPECT_NE(settings().find("\"brightness\":\t255"), std::string::npos) << settings();
    light_level(10);
    EXPECT_EQ(take(), std::vector<Command>{brightness_command(0.90f)});
}

TEST_F(StatusLightsTest, FixedBrightnessIgnoresLightAndIsStored) {
    start();
    take();
    status_lights_set_brightness(lights_, 50);
    settle();
    EXPECT_EQ(take(), std::vector<Command>{brightness_command(0.5f)});
    light_level(7);
    // The stored 50 rules, so a new light level sends no command at all.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(status_lights_get_brightness(lights_), 50);
    stop();
    // Read back at the next start; the level seen meanwhile is gone.
    start();
    EXPECT_EQ(take(), std::vector<Command>{brightness_command(0.5f)});
    status_lights_set_brightness(lights_, STATUS_LIGHTS_BRIGHTNESS_AUTO);
    light_level(7);
    // The restarted service has seen no light level, so automatic begins at 5 percent; level 7
    // then gives 64.
    EXPECT_EQ(take(), (std::vector<Command>{brightness_command(0.05f), brightness_command(0.64f)}));
}

TEST_F(StatusLightsTest, StoredBrightnessOutOfRangeMeansAutomatic) {
    // 150 and 254 fit a byte but lie between 100 and 255. -3 and 1000 do not fit, and cut to a
    // byte they would be 253 and 232; these must end up automatic as well.
    for(const char* stored : {"150", "254", "-3", "1000"}) {
        storage_test::host_write(
            storage_.ext() / "apps_data" / "status_lights" / "config.json",
            std::string("{\"brightness\": ") + stored + "}");
        start();
        EXPECT_EQ(status_lights_get_brightness(lights_), 255) << stored;
        EXPECT_EQ(take(), std::vector<Command>{brightness_command(0.05f)}) << stored;
        // The file is read at start, so each value needs a service of its own.
        stop();
    }
}

TEST_F(StatusLightsTest, PresetsAreSentAsGiven) {
    start();
    take();
    status_lights_run_preset(lights_, StatusLightsPresetBlink, Color{1, 2, 3, 4});
    settle();
    EXPECT_EQ(take(), std::vector<Command>{(Command{4, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0})});
}

TEST_F(StatusLightsTest, AChannelReadiedAgainGetsBrightnessAndPresetAgain) {
    start();
    status_lights_set_brightness(lights_, 90);
    status_lights_run_preset(lights_, StatusLightsPresetFade, Color{9, 8, 7, 255});
    settle();
    auto sent = take();
    ASSERT_EQ(sent.size(), 3u); // the stored brightness at start, then these two
    // A restarted co-processor shows nothing of what it was told before.
    status_lights_channel_ready(lights_);
    settle();
    // Only the latest brightness and the preset come back, in that order; the automatic 5 percent
    // sent first does not.
    EXPECT_EQ(take(), (std::vector<Command>{sent[1], sent[2]}));
}

TEST_F(StatusLightsTest, ABusyServiceDoesNotHoldUpTheLightSensor) {
    start();
    KivoThreadId service = kivo_thread_get_id(thread_);
    // While suspended the service cannot empty its queue, so a publisher that waited for room
    // would hang in the loop below. light_level() cannot be used here, because it waits for the
    // service's answer.
    kivo_thread_suspend(service);
    // More light events than the queue holds: the publisher goes on (the extra ones are dropped).
    for(uint8_t level = 0; level < 12; level++) {
        // The remainder keeps the level within 0 to 10: the twelfth event, 11, becomes 0.
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, static_cast<uint8_t>(level % 11)};
        kivo_pubsub_publish(light_events_, &event);
    }
    kivo_thread_resume(service);
    settle();
    // How many commands come out depends on how many events found room, so only their presence is
    // checked.
    EXPECT_FALSE(take().empty());
}

/* The service's work on the stack it has on the board: its thread and the
 * settings thread never pass 90 % (the settings I/O once ran on the
 * service's own 1 KiB and used all of it). */
TEST_F(StatusLightsTest, StacksKeepATenthFree) {
    constexpr uint32_t limit_percent = 90;
    uint32_t service_stack = kivo_test::board_sized_stack(STATUS_LIGHTS_SRV_STACK_SIZE);
    start(service_stack); // reads the stored brightness and stores it back
    status_lights_set_brightness(lights_, 50);
    status_lights_run_preset(lights_, StatusLightsPresetFade, Color{9, 8, 7, 255});
    light_level(3);
    status_lights_set_brightness(lights_, STATUS_LIGHTS_BRIGHTNESS_AUTO);
    light_level(4);
    status_lights_channel_ready(lights_);
    settle();
    EXPECT_NE(settings().find("\"brightness\":\t255"), std::string::npos) << settings();
    // Measured while the thread still exists and after settle(), so all the work above is counted.
    EXPECT_LE(kivo_test::stack_used_percent(kivo_thread_get_id(thread_), service_stack), limit_percent);

    // The settings thread's work, each kind, on a thread of its size.
    for(StatusLightsSettingsJob job : {StatusLightsSettingsJob{StatusLightsSettingsSave, 42},
                                       StatusLightsSettingsJob{StatusLightsSettingsLoad, 0}}) {
        uint32_t used_percent = kivo_test::run_on_board_sized_stack([&] { status_lights_settings_job_run(&job); },
                                                                    STATUS_LIGHTS_SETTINGS_THREAD_NAME, "status_lights",
                                                                    STATUS_LIGHTS_SETTINGS_STACK_SIZE);
        EXPECT_EQ(job.brightness, 42) << static_cast<int>(job.op);
        EXPECT_LE(used_percent, limit_percent) << static_cast<int>(job.op);
    }
}

TEST_F(StatusLightsTest, CallerErrorsAreChecks) {
    start();
    // 101 is the first value past the fixed range and is not the automatic 255; the preset count
    // below is one past the last preset.
    EXPECT_DEATH(status_lights_set_brightness(lights_, 101), "");
    EXPECT_DEATH(status_lights_run_preset(lights_, StatusLightsPresetsCount, Color{}), "");
}

} // namespace
