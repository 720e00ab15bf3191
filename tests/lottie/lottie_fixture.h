#pragma once
/* The Lottie service on its own thread, over a temporary SD card, with the
 * kernel clock held by the test; small animations made on the spot. */
#include <kivo_test.h>
#include <lottie_i.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace lottie_test {

/* A `width` x 2 animation of `frames` frames: frame n is a one-pixel wide
 * opaque white bar at column n (the bar moves linearly from column 0 to
 * column frames - 1), so the frame shown can be read from the pixels. */
inline std::string bar_file(int frames, double fps, int width) {
    auto num = [](double v) { return std::to_string(v); };
    std::string move = "{\"a\":1,\"k\":[{\"t\":0,\"s\":[0.5,1],\"e\":[" + num(frames - 0.5) +
                       ",1],\"i\":{\"x\":[1],\"y\":[1]},\"o\":{\"x\":[0],\"y\":[0]}},{\"t\":" +
                       std::to_string(frames - 1) + ",\"s\":[" + num(frames - 0.5) + ",1]}]}";
    if(frames == 1) move = "{\"a\":0,\"k\":[0.5,1]}";
    return "{\"v\":\"5.7.4\",\"fr\":" + num(fps) + ",\"ip\":0,\"op\":" + std::to_string(frames) +
           ",\"w\":" + std::to_string(width) +
           ",\"h\":2,\"layers\":[{\"ty\":4,\"ind\":1,\"ip\":0,\"op\":" + std::to_string(frames) +
           ",\"st\":0,\"ks\":{\"o\":{\"a\":0,\"k\":100},\"p\":{\"a\":0,\"k\":[0,0]},\"a\":{\"a\":0,\"k\":[0,0]},"
           "\"s\":{\"a\":0,\"k\":[100,100]},\"r\":{\"a\":0,\"k\":0}},\"shapes\":[{\"ty\":\"gr\",\"it\":["
           "{\"ty\":\"rc\",\"p\":" + move + ",\"s\":{\"a\":0,\"k\":[1,2]},\"r\":{\"a\":0,\"k\":0}},"
           "{\"ty\":\"fl\",\"c\":{\"a\":0,\"k\":[1,1,1,1]},\"o\":{\"a\":0,\"k\":100}},"
           "{\"ty\":\"tr\",\"p\":{\"a\":0,\"k\":[0,0]},\"a\":{\"a\":0,\"k\":[0,0]},\"s\":{\"a\":0,\"k\":[100,100]},"
           "\"r\":{\"a\":0,\"k\":0},\"o\":{\"a\":0,\"k\":100}}]}]}]}";
}

/* The column of the brightest pixel in the first row of an ARGB8888 frame. */
inline int bar_column(const uint8_t* frame, int width) {
    int best = -1;
    int best_alpha = 0;
    for(int x = 0; x < width; x++) {
        int alpha = frame[x * 4 + 3];
        if(alpha > best_alpha) {
            best_alpha = alpha;
            best = x;
        }
    }
    return best;
}

/* One of the card's Lottie files, as committed. */
inline std::string card_asset(const char* name) {
    const char* root = std::getenv("PLUMO_TEST_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/targets/host/card_assets/sources/gui/lottie/" + name;
    return storage_test::host_read(path);
}

class LottieServiceFixture : public testing::Test {
protected:
    void SetUp() override {
        thread_ = kivo_thread_alloc_ex("LottieSrv", 65536, body, this);
        kivo_thread_set_appid(thread_, "lottie");
        kivo_thread_start(thread_);
        ASSERT_TRUE(kivo_test::wait_until([this] { return service_.load() != nullptr; }));
    }

    void TearDown() override {
        kivo_event_loop_stop(service_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }

    /* Writes a file on the card; returns its path. */
    std::string put(const std::string& name, const std::string& data) {
        storage_test::host_write(storage_.ext() / name, data);
        return "/ext/" + name;
    }

    /* Moves the clock; the service has handled everything due on return. */
    void advance(uint32_t ms) {
        clock_.advance(ms);
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread_)));
    }

    KivoThreadId service_thread() const {
        return kivo_thread_get_id(thread_);
    }

    storage_test::StorageService storage_;
    kivo_test::ManualClock clock_;
    std::atomic<::LottieService*> service_{nullptr};

private:
    static int32_t body(void* context) {
        auto* self = static_cast<LottieServiceFixture*>(context);
        EXPECT_TRUE(lottie_renderer_init());
        ::LottieService* service = lottie_service_alloc();
        kivo_record_create(RECORD_LOTTIE, service);
        self->service_ = service;
        kivo_event_loop_run(service->event_loop);
        kivo_record_destroy(RECORD_LOTTIE);
        lottie_service_free(service);
        return 0;
    }

    KivoThread* thread_ = nullptr;
};

} // namespace lottie_test
