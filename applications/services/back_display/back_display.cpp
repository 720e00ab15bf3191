/*
 * Keeps an OLED panel supplied with frames, contrast and sleep state from one event-loop thread.
 * Other threads and the panel's interrupt change shared fields at most and then raise event bits;
 * the loop's callback does the panel work after start-up. A drawn frame is packed into the draw
 * buffer, swapped into the send buffer by the loop and sent at the next frame signal. One mutex
 * guards the swap and the draw buffer, the other brightness, sensor contrast and the sleep count.
 */
#include "back_display_i.h"

#include <kivo_hal_oled.h>
#include <toolbox/json/json_config.h>
#include <light_sensor.h>

#include <math.h>

#define TAG "BackDisplay"

namespace {

constexpr uint8_t contrast_min = 1;
constexpr uint8_t contrast_max = 118;
constexpr uint8_t light_level_max = 10;

/* Scoped hold of one of the service's mutexes. */
class Hold {
public:
    explicit Hold(KivoMutex* mutex)
        : mutex_(mutex) {
        kivo_check(kivo_mutex_acquire(mutex_, KivoWaitForever) == KivoStatusOk);
    }
    ~Hold() {
        kivo_mutex_release(mutex_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    KivoMutex* mutex_;
};

// The caller holds property_mutex, as both inputs can change on other threads. The same goes for
// back_display_save_brightness.
void back_display_apply_brightness(BackDisplaySrv* srv) {
    ssd1320_set_contrast(back_display_contrast_for(srv->brightness_override, srv->sensor_contrast));
}

void back_display_save_brightness(BackDisplaySrv* srv) {
    JsonConfigStatus status =
        json_config_write_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, srv->brightness_override);
    if(status != JsonConfigStatusOk) KIVO_LOG_E(TAG, "Failed to save brightness %d: %d", srv->brightness_override, status);
}

void back_display_custom_event_callback(uint32_t events, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    // Several bits can arrive in one call. The swap comes before the frame signal, so a frame
    // drawn just before the signal still goes out with it. Events carry no values: the fields are
    // read here, so repeated requests end in the latest setting.
    if(events & BackDisplayEventSwap) {
        Hold hold(srv->buffers_mutex);
        // Two draws can land before one swap, whose event then comes again: swap only a new frame.
        if(srv->drawn) {
            // Exchanging pointers saves a copy. If the previous frame was not sent yet, it returns
            // to the drawing side and is overwritten, so the panel gets the newest one.
            uint8_t* sent = srv->send_buffer;
            srv->send_buffer = srv->draw_buffer;
            srv->draw_buffer = sent;
            srv->drawn = false;
            srv->dirty = true;
        }
    }
    // A signal without a new frame sends nothing. Sending happens outside buffers_mutex, so a draw
    // does not have to wait for the transfer.
    if((events & BackDisplayEventFrameSignal) && srv->dirty) {
        // Only this thread swaps, so the GUI never packs into the buffer being sent.
        ssd1320_write_frame(srv->send_buffer);
        srv->dirty = false;
    }
    if(events & (BackDisplayEventApplyBrightness | BackDisplayEventApplySleep | BackDisplayEventSaveBrightness)) {
        Hold hold(srv->property_mutex);
        if(events & BackDisplayEventApplyBrightness) back_display_apply_brightness(srv);
        if(events & BackDisplayEventApplySleep) ssd1320_sleep(srv->sleep_holders != 0);
        if(events & BackDisplayEventSaveBrightness) back_display_save_brightness(srv);
    }
}

void back_display_light_sensor_callback(const void* message, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    {
        // Stored even while a fixed brightness is in force, so a change back to automatic uses the
        // latest light level. The lock is released before the loop is woken.
        Hold hold(srv->property_mutex);
        srv->sensor_contrast = back_display_light_level_to_contrast(event->light_level);
    }
    kivo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventApplyBrightness);
}

/* The panel's frame signal (interrupt). */
void back_display_frame_signal(void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    // Interrupt context: it takes no mutex and leaves the sending to the loop.
    kivo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventFrameSignal);
}

BackDisplaySrv* back_display_alloc(void) {
    auto* srv = static_cast<BackDisplaySrv*>(kivo_malloc(sizeof(BackDisplaySrv)));
    srv->event_loop = kivo_event_loop_alloc();
    srv->buffers_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    srv->property_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    const int brightness_default = BACK_DISPLAY_BRIGHTNESS_AUTO;
    int brightness = brightness_default;
    json_config_read_single_int(BACK_DISPLAY_CONFIG_PATH, BACK_DISPLAY_CONFIG_KEY, &brightness, &brightness_default);
    srv->brightness_override = brightness;
    // Until the first sensor event the panel runs at the contrast of level 0, which is 7.
    srv->sensor_contrast = back_display_light_level_to_contrast(0);
    srv->light_sensor_events = static_cast<KivoPubSub*>(kivo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    srv->light_sensor_subscription =
        kivo_pubsub_subscribe(srv->light_sensor_events, back_display_light_sensor_callback, srv);
    kivo_event_loop_set_custom_event_callback(srv->event_loop, back_display_custom_event_callback, srv);
    ssd1320_init();
    {
        // The sensor subscription is already active, so its callback may be writing
        // sensor_contrast.
        Hold hold(srv->property_mutex);
        back_display_apply_brightness(srv);
    }
    // Attached last, because the handler needs the loop and its callback in place.
    kivo_hal_oled_attach_frame_interrupt(back_display_frame_signal, srv);
    return srv;
}

/* Only tests stop the service. */
void back_display_free(BackDisplaySrv* srv) {
    // The interrupt and the subscription both raise events on the loop, so they end before it is
    // freed.
    kivo_hal_oled_detach_frame_interrupt();
    kivo_pubsub_unsubscribe(srv->light_sensor_events, srv->light_sensor_subscription);
    kivo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    kivo_event_loop_free(srv->event_loop);
    kivo_mutex_free(srv->buffers_mutex);
    kivo_mutex_free(srv->property_mutex);
    kivo_free(srv);
}

} // namespace

uint8_t back_display_light_level_to_contrast(uint8_t light_level) {
    if(light_level > light_level_max) light_level = light_level_max;
    float contrast = powf(1.3242648f, static_cast<float>(light_level)) * 7.1433773f;
    // The fraction is cut off: level 0 gives 7, level 5 gives 29 (from 29.09) and level 10 gives
    // 118 (from 118.48).
    auto value = static_cast<int>(contrast);
    if(value < contrast_min) value = contrast_min;
    if(value > contrast_max) value = contrast_max;
    return static_cast<uint8_t>(value);
}

// Maps 0..100 linearly to 1..118, so even 0 leaves the contrast at 1. The product is taken before
// the division to keep the integer steps: 50 gives 5850 / 100 + 1 = 59. Values outside the range
// are clamped, so 200 gives 118; 255 is tested first because it means automatic.
uint8_t back_display_contrast_for(int brightness_override, uint8_t sensor_contrast) {
    if(brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) return sensor_contrast;
    int level = brightness_override < 0 ? 0 : (brightness_override > 100 ? 100 : brightness_override);
    return static_cast<uint8_t>(level * (contrast_max - 1) / 100 + 1);
}

extern "C" {


// The frame is packed before the call returns, so the caller may reuse its buffer at once. A
// second draw before the swap overwrites the first.
void back_display_draw(BackDisplaySrv* srv, const uint8_t* l8_frame) {
    kivo_check(srv && l8_frame);
    {
        Hold hold(srv->buffers_mutex);
        ssd1320_pack_l8(l8_frame, srv->draw_buffer, SSD1320_WIDTH * SSD1320_HEIGHT);
        srv->drawn = true;
    }
    kivo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventSwap);
}

void back_display_set_brightness(BackDisplaySrv* srv, uint8_t brightness) {
    kivo_check(srv);
    {
        Hold hold(srv->property_mutex);
        // Values of 101..254 are stored and read back unchanged; back_display_contrast_for limits
        // them when they are applied.
        srv->brightness_override = brightness;
    }
    kivo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventApplyBrightness | BackDisplayEventSaveBrightness);
}

uint8_t back_display_get_brightness(BackDisplaySrv* srv) {
    kivo_check(srv);
    Hold hold(srv->property_mutex);
    // In automatic mode this is 255, not the contrast the sensor chose.
    return static_cast<uint8_t>(srv->brightness_override);
}

// Counts requests, so that several users can ask independently: after two calls with true and one
// with false, one holder is left and the panel stays asleep.
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    kivo_check(srv);
    {
        Hold hold(srv->property_mutex);
        if(sleep) {
            srv->sleep_holders++;
        } else if(srv->sleep_holders > 0) {
            srv->sleep_holders--;
        } else {
            // An unmatched wake would wrap the count and keep the panel asleep for good.
            KIVO_LOG_W(TAG, "Wake without a sleep request ignored");
        }
    }
    kivo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventSaveBrightness | BackDisplayEventApplySleep);
}

uint32_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

uint32_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

int32_t back_display_srv(void* context) {
    KIVO_UNUSED(context);
    BackDisplaySrv* srv = back_display_alloc();
    kivo_thread_set_current_priority(KivoThreadPriorityHigh);
    // Published after the set-up, so clients can draw as soon as they find the record; their
    // events wait for the loop.
    kivo_record_create(RECORD_BACK_DISPLAY, srv);
    kivo_event_loop_run(srv->event_loop);
    kivo_record_destroy(RECORD_BACK_DISPLAY);
    back_display_free(srv);
    return 0;
}

} // extern "C"
