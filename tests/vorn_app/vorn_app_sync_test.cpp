// The focus timer service calls the application from its own thread while the
// application's thread may be waiting for the service: each interleaving that
// could deadlock, made to happen in order.
#include "vorn_app_fixture.h"

namespace vorn_test {
namespace {

class VornAppSync : public VornAppTest {
protected:
    /* The application's thread inside a call to the service, which is busy. */
    void hold_app_in_timer_start() {
        fake()->hold_start = true;
        kivo_event_flag_clear(fake()->start_gate, 1);
        key(InputKeyStart, InputTypeShort);
        ASSERT_TRUE(kivo_test::wait_until([] { return fake()->in_start.load(); }));
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(app_thread)));
    }
    void release_timer_start() {
        fake()->hold_start = false;
        kivo_event_flag_set(fake()->start_gate, 1);
        settle();
    }
};

/* The service shows the timer and announces more events than the
 * application's queues hold, all while the application waits for it: none
 * of its calls waits, and the screen ends up showing what was announced. */
TEST_F(VornAppSync, ServiceNeverWaitsForAnApplicationWaitingForIt) {
    fake()->config.mode = VornTimerModeSimple;
    start_app();
    hold_app_in_timer_start();

    // On this thread, standing for the service's: each call returns at once.
    vorn_app_post_show_timer(app);
    VornTimerEvent event = {};
    event.type = VornTimerEventTypeModeChanged;
    event.mode = VornTimerModeSimple;
    kivo_pubsub_publish(fake()->pubsub, &event);
    event = {};
    event.type = VornTimerEventTypeStateChanged;
    event.state = VornTimerStateWork;
    kivo_pubsub_publish(fake()->pubsub, &event);
    for(uint32_t s = 0; s < 3 * VORN_APP_TIMER_QUEUE_SIZE; s++) {
        event = {};
        event.type = VornTimerEventTypeTick;
        event.time = {s, 600 - s};
        kivo_pubsub_publish(fake()->pubsub, &event);
    }
    EXPECT_TRUE(fake()->in_start.load()) << "the application went on before the service answered";

    release_timer_start();
    ASSERT_TRUE(wait_scene(VornAppSceneTimer));
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    EXPECT_EQ(status.remain_s, 600 - (3 * VORN_APP_TIMER_QUEUE_SIZE - 1));
    EXPECT_EQ(fake()->last_starting_with("lights"), "lights 150,0,0");
}

/* An exit request while the application waits for the service: handled
 * once the application is free again, newest request winning. */
TEST_F(VornAppSync, RequestsWhileTheApplicationWaitsAreHandledAfterwards) {
    struct Order {
        const char* args;
        std::vector<bool> exits; /* true: exit request, false: show timer */
        VornAppSceneId scene;
    };
    const Order orders[] = {
        {nullptr, {true}, VornAppSceneStart},
        {nullptr, {false, true}, VornAppSceneStart},
        {nullptr, {true, false}, VornAppSceneTimer},
    };
    for(const Order& order : orders) {
        SCOPED_TRACE(order.args ? order.args : "normal");
        fake()->config.mode = VornTimerModeSimple;
        start_app(order.args);
        hold_app_in_timer_start();
        for(bool exit : order.exits) {
            if(exit) {
                vorn_app_post_request_exit(app);
            } else {
                vorn_app_post_show_timer(app);
            }
        }
        release_timer_start();
        EXPECT_TRUE(wait_scene(order.scene)) << "shows " << scene();
        kivo_event_loop_stop(app->event_loop);
        wait_app_ended();
        fake()->take();
    }
}

/* The blocking calls return once the application's thread has handled them. */
TEST_F(VornAppSync, BlockingCallsWaitForTheApplication) {
    fake()->config.mode = VornTimerModeSimple;
    start_app();
    int32_t result = kivo_test::run_in_thread([this] {
        vorn_show_timer(app);
        return vorn_app_get_shown_scene(app) == VornAppSceneTimer ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    result = kivo_test::run_in_thread([this] {
        vorn_request_exit(app);
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wait_scene(VornAppSceneStart));
}

/* A request from a holder of the record while the application ends: the
 * application's exit waits until the holder has let go. */
TEST_F(VornAppSync, ExitWaitsForAHolderOfTheRecord) {
    start_app("timer");
    auto* held = static_cast<VornApp*>(kivo_record_open(RECORD_VORN_APP));
    vorn_app_post_request_exit(held);
    settle();
    clock->advance(5);
    EXPECT_TRUE(app_running());
    kivo_record_close(RECORD_VORN_APP);
    wait_app_ended();
    EXPECT_FALSE(kivo_record_exists(RECORD_VORN_APP));
}

} // namespace
} // namespace vorn_test
