/* The light sensor service against the simulated chip, on the test clock. */
#include "kivo_test.h"

#include <light_sensor_i.h>
#include <sim_light_sensor.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using kivo_test::LogCapture;
using kivo_test::ManualClock;
using kivo_test::wait_blocked;

namespace {

/* The service's thread, allocated and run as the service entry does, and
 * what it published. */
class Service {
public:
    // The semaphore holds the constructor until body() has stored service_ and the allocation is
    // over, so the events record can be opened and subscribed to. The subscription is in place
    // before a test advances its clock, so the first measurement's event is caught too. The
    // closing wait lets a test start with the service idle in its loop.
    Service() {
        if(!kivo_record_exists("power")) kivo_record_create("power", &power_stand_in_);
        ready_ = kivo_semaphore_alloc(1, 0);
        thread_ = kivo_thread_alloc_ex("LightSensorSrv", 4096, body, this);
        kivo_thread_start(thread_);
        kivo_semaphore_acquire(ready_, KivoWaitForever);
        auto* pubsub = static_cast<KivoPubSub*>(kivo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        subscription_ = kivo_pubsub_subscribe(pubsub, on_event, this);
        kivo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
        EXPECT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    // The order matters: the subscription is dropped while the service's pubsub still exists,
    // because body() frees the service as soon as its loop stops. The join then guarantees that
    // the thread is done with this object before the thread and the semaphore are freed.
    ~Service() {
        kivo_pubsub_unsubscribe(service_->pubsub, subscription_);
        kivo_event_loop_stop(service_->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        kivo_semaphore_free(ready_);
    }

    /* One period of the measurement timer. */
    void tick(ManualClock& clock) {
        // Waiting for the thread to block again means the measurement and its events are finished
        // when tick() returns, so tests can read the results directly.
        clock.advance(LIGHT_SENSOR_INTERVAL_MS);
        EXPECT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    // Takes the levels out as well as returning them, so a second call gives only what was
    // announced since the first.
    std::vector<uint8_t> take_levels() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(levels_, {});
    }

    // Null until body() fills it in on the service thread; the ready_ semaphore orders that write
    // before any use by the test.
    LightSensor* service_ = nullptr;

private:
    static int32_t body(void* context) {
        auto* self = static_cast<Service*>(context);
        self->service_ = light_sensor_alloc();
        kivo_semaphore_release(self->ready_);
        kivo_event_loop_run(self->service_->event_loop);
        light_sensor_free(self->service_);
        return 0;
    }

    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Service*>(context);
        auto* event = static_cast<const LightSensorEvent*>(message);
        EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
        // The mutex is needed because levels are added during publishing while the test thread
        // takes them out.
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->levels_.push_back(event->light_level);
    }

    int power_stand_in_ = 0;
    KivoSemaphore* ready_ = nullptr;
    KivoThread* thread_ = nullptr;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    std::vector<uint8_t> levels_;
};

class LightSensorTest : public testing::Test {
protected:
    void SetUp() override {
        sim::light_sensor_chip().set_failed(false);
        sim::light_sensor_chip().set_lux(100);
    }
    void TearDown() override {
        sim::light_sensor_chip().set_failed(false);
    }
};

// The expected levels fit a logarithmic scale from 10 to 10000 lux, rounded to the nearest level:
// 100 lux is a third of the way, 3.33, giving 3, and 1000 lux is two thirds, 6.67, giving 7.
// Values beyond either end get the end's level.
TEST_F(LightSensorTest, MappingTable) {
    const LightSensorDataConfig* config = &light_sensor_default_config;
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {
        {5.0f, 0}, {10.0f, 0}, {20.0f, 1}, {100.0f, 3}, {1000.0f, 7}, {10000.0f, 10}, {20000.0f, 10},
    };
    for(const auto& c : cases) EXPECT_EQ(light_sensor_data_map_level(config, c.lux), c.level) << c.lux << " lux";
    // A copy is changed so that the shared default stays as it is for the other tests. On the
    // linear scale 5005 lux lies halfway between 10 and 10000, hence 5, while 100 lux is under one
    // percent of the way, hence 0.
    LightSensorDataConfig linear = *config;
    linear.use_logarithmic_mapping = false;
    EXPECT_EQ(light_sensor_data_map_level(&linear, 5005.0f), 5);
    EXPECT_EQ(light_sensor_data_map_level(&linear, 100.0f), 0);
}

TEST_F(LightSensorTest, GettersBeforeTheServiceAnswerTheInitialValues) {
    EXPECT_FLOAT_EQ(light_sensor_get_lux(), 10.0f);
    EXPECT_FLOAT_EQ(light_sensor_get_lux_instant(), 10.0f);
    EXPECT_EQ(light_sensor_get_light_level(), 0);
}

TEST_F(LightSensorTest, LevelSettlesOverTheWindowOnceASecond) {
    ManualClock clock;
    Service service;
    // Half a period: nothing measured yet.
    clock.advance(LIGHT_SENSOR_INTERVAL_MS / 2);
    EXPECT_TRUE(service.take_levels().empty());
    clock.advance(LIGHT_SENSOR_INTERVAL_MS / 2);
    // The window of five starts at 10 lux, so 100 lux moves the mean step by step.
    std::vector<uint8_t> levels = {light_sensor_get_light_level()};
    for(int i = 0; i < 4; i++) {
        service.tick(clock);
        levels.push_back(light_sensor_get_light_level());
    }
    // The means are 28, 46, 64, 82 and 100 lux, which on the logarithmic scale come to about 1.5,
    // 2.2, 2.7, 3.0 and 3.3 before rounding.
    EXPECT_EQ(levels, (std::vector<uint8_t>{1, 2, 3, 3, 3}));
    EXPECT_NEAR(light_sensor_get_lux(), 100.0f, 1.5f);
    EXPECT_NEAR(light_sensor_get_lux_instant(), 100.0f, 1.5f);
    // Announced on each change, starting from the previous level 10.
    EXPECT_EQ(service.take_levels(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(LightSensorTest, DarkAndBrightClampToTheEnds) {
    ManualClock clock;
    Service service;
    for(const auto& [lux, level] : {std::pair{5.0, 0}, std::pair{20000.0, 10}}) {
        sim::light_sensor_chip().set_lux(lux);
        // Five periods replace the whole averaging window, so no reading of the earlier brightness
        // is left in the mean when the level is checked.
        for(int i = 0; i < 5; i++) service.tick(clock);
        EXPECT_EQ(light_sensor_get_light_level(), level) << lux << " lux";
    }
    // 5 lux from the start value of 10: level 0 is announced (the previous level starts at 10).
    EXPECT_EQ(service.take_levels().front(), 0);
}

TEST_F(LightSensorTest, RampFollowsTheChip) {
    ManualClock clock;
    sim::light_sensor_chip().ramp(10, 10000, 10000);
    Service service;
    for(int i = 0; i < 15; i++) service.tick(clock);
    EXPECT_EQ(light_sensor_get_light_level(), 10);
    auto levels = service.take_levels();
    ASSERT_FALSE(levels.empty());
    // Events go out only when the level changes, so a rising mean must give strictly increasing
    // levels; a repeated or falling one fails here.
    for(size_t i = 1; i < levels.size(); i++) EXPECT_GT(levels[i], levels[i - 1]);
}

TEST_F(LightSensorTest, RawChannels) {
    ManualClock clock;
    Service service;
    sim::light_sensor_chip().set_raw(1000, 200);
    uint16_t raw = 0;
    ASSERT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
    EXPECT_EQ(raw, 1000);
    ASSERT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw));
    EXPECT_EQ(raw, 200);
    // The raw getter above needed no tick, but the lux value changes only with a measurement. The
    // instant value is checked because the mean would still hold four readings of 10 lux, about
    // 157 in all.
    service.tick(clock);
    // 1.290 * 1000 - 2.733 * 200, at the default integration time.
    EXPECT_NEAR(light_sensor_get_lux_instant(), 743.4f, 1.0f);
}

TEST_F(LightSensorTest, FailuresAreLoggedAndChangeNothing) {
    ManualClock clock;
    LogCapture log;
    {
        // The chip fails before the service is built, so it is initialization that goes wrong
        // here. The inner scope ends this service before the second one starts with a working
        // chip.
        sim::light_sensor_chip().set_failed(true);
        Service service;
        service.tick(clock);
        EXPECT_NE(log.text().find("Failed to initialize light sensor"), std::string::npos);
        EXPECT_TRUE(service.take_levels().empty());
        EXPECT_EQ(log.text().find("Failed to read light sensor"), std::string::npos); // not even tried
    }
    sim::light_sensor_chip().set_failed(false);
    Service service;
    service.tick(clock);
    sim::light_sensor_chip().set_failed(true);
    // Cleared so that the message found below can only come from the failing tick.
    log.clear();
    service.tick(clock);
    EXPECT_NE(log.text().find("Failed to read light sensor"), std::string::npos);
    uint16_t raw = 0;
    EXPECT_FALSE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
    EXPECT_EQ(service.take_levels(), (std::vector<uint8_t>{1})); // only the first, good reading
}

} // namespace
