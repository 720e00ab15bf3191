#pragma once
/* The display services on the simulated board: a fresh SD card per test, the
 * power service (started once, it never ends) and a light-level channel the
 * test publishes on. Services run on the test clock so that frame loads and
 * frame signals happen only when the test moves time. */
#include <back_display_i.h>
#include <front_display_i.h>
#include <led_driver.h>
#include <light_sensor.h>
#include <power.h>
#include <sim_displays.h>

#include <gtest/gtest.h>
#include <kivo_test.h>
#include <storage_test_env.h>

#include <functional>
#include <memory>
#include <vector>

namespace display_test {

using Bytes = std::vector<uint8_t>;

/* The board's other services, once per test program; the power service is
 * stopped when the program's tests end, before anything is torn down. */
class BoardServices : public ::testing::Environment {
public:
    static void start() {
        if(power_) return;
        auto* events = kivo_pubsub_alloc();
        kivo_record_create(RECORD_LIGHT_SENSOR_EVENTS, events);
        power_ = kivo_thread_alloc_ex("PowerSrv", 4096, power_srv_app, nullptr);
        kivo_thread_set_appid(power_, "power_srv");
        kivo_thread_start(power_);
    }

    void TearDown() override {
        if(!power_) return;
        kivo_thread_signal(power_, KivoSignalExit, nullptr);
        kivo_thread_join(power_);
    }

private:
    static inline KivoThread* power_ = nullptr;
};

inline void start_board_services() {
    BoardServices::start();
}

inline void publish_light_level(uint8_t level, uint8_t type = LightSensorEventTypeLightLevelChanged) {
    auto* events = static_cast<KivoPubSub*>(kivo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    LightSensorEvent event = {type, level};
    kivo_pubsub_publish(events, &event);
    kivo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
}

/* A service thread started and stopped as the start-up and tests do. */
class ServiceThread {
public:
    ServiceThread(const char* name, const char* appid, KivoThreadCallback entry) {
        thread_ = kivo_thread_alloc_ex(name, 4096, entry, nullptr);
        kivo_thread_set_appid(thread_, appid);
        kivo_thread_start(thread_);
    }
    ~ServiceThread() {
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    KivoThreadId id() const {
        return kivo_thread_get_id(thread_);
    }

private:
    KivoThread* thread_;
};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_board_services();
        storage_ = std::make_unique<storage_test::StorageService>();
    }

    void TearDown() override {
        stop_front();
        stop_back();
        clock_.reset();
        storage_.reset();
    }

    void use_test_clock() {
        clock_ = std::make_unique<kivo_test::ManualClock>();
    }

    /* Moves the test clock a tick at a time until `predicate` holds. */
    bool advance_until(const std::function<bool()>& predicate, uint32_t max_ticks = 1000) {
        for(uint32_t tick = 0; tick < max_ticks; tick++) {
            if(kivo_test::wait_until(predicate, 3)) return true;
            clock_->advance(1);
        }
        return kivo_test::wait_until(predicate, 50);
    }

    /* Moves the clock and lets every woken thread go back to sleep. */
    void advance(uint32_t ticks) {
        for(uint32_t i = 0; i < ticks; i++) {
            clock_->advance(1);
            settle();
        }
    }

    void settle() {
        if(front_thread_) {
            ASSERT_TRUE(kivo_test::wait_blocked(front_thread_->id()));
        }
        if(back_thread_) {
            ASSERT_TRUE(kivo_test::wait_blocked(back_thread_->id()));
        }
    }

    void start_front() {
        front_thread_ = std::make_unique<ServiceThread>("FrontDisplaySrv", "front_display", front_display_srv);
        ASSERT_TRUE(advance_until([] { return kivo_record_exists(RECORD_FRONT_DISPLAY); }));
        front_ = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
        settle();
    }

    void stop_front() {
        if(!front_thread_) return;
        kivo_record_close(RECORD_FRONT_DISPLAY);
        front_ = nullptr;
        front_thread_.reset();
    }

    void start_back() {
        back_thread_ = std::make_unique<ServiceThread>("BackDisplaySrv", "back_display", back_display_srv);
        ASSERT_TRUE(advance_until([] { return kivo_record_exists(RECORD_BACK_DISPLAY); }));
        back_ = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
        settle();
    }

    void stop_back() {
        if(!back_thread_) return;
        kivo_record_close(RECORD_BACK_DISPLAY);
        back_ = nullptr;
        back_thread_.reset();
    }

    std::string config_text(const char* appid) {
        return storage_test::host_read(storage_->ext() / "apps_data" / appid / "config.json");
    }

    std::unique_ptr<storage_test::StorageService> storage_;
    std::unique_ptr<kivo_test::ManualClock> clock_;
    std::unique_ptr<ServiceThread> front_thread_;
    std::unique_ptr<ServiceThread> back_thread_;
    FrontDisplaySrv* front_ = nullptr;
    BackDisplaySrv* back_ = nullptr;
};

/* What the LED drivers should hold for a frame at a brightness. */
inline void expect_front_shows(const Bytes& frame, uint32_t brightness) {
    uint16_t gamma[256];
    led_driver_build_gamma_lut(gamma, brightness);
    auto latched = sim::front_matrix().latched();
    for(size_t i = 0; i < latched.size(); i++) {
        ASSERT_EQ(latched[i].b, gamma[frame[3 * i]]) << "pixel " << i << " at " << brightness;
        ASSERT_EQ(latched[i].g, gamma[frame[3 * i + 1]]) << "pixel " << i << " at " << brightness;
        ASSERT_EQ(latched[i].r, gamma[frame[3 * i + 2]]) << "pixel " << i << " at " << brightness;
    }
}

inline Bytes front_frame(uint32_t seed) {
    Bytes frame(FRONT_DISPLAY_FRAME_SIZE);
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>((i * 7 + seed * 31) % 251 + 4);
    return frame;
}

} // namespace display_test
