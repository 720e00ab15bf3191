#include "front_display_i.h"

#include <kivo_hal_front_panel.h>
#include <light_sensor.h>
#include <toolbox/json/json_config.h>

#include <string.h>

#define TAG "FrontDisplay"

FrontDisplayDriver front_display_driver;

namespace {

constexpr uint32_t brightness_auto_min = 25;
constexpr uint32_t brightness_max = 100;
constexpr uint8_t light_level_max = 10;

uint32_t front_display_level_in_force(FrontDisplaySrv* srv) {
    return front_display_get_brightness(
        static_cast<uint32_t>(srv->brightness_override), static_cast<uint8_t>(srv->sensor_level));
}

void front_display_start_load(FrontDisplaySrv* srv) {
    // Cleared before the load, so that finding it set again means a change newer than the picture
    // being sent.
    srv->need_update = false;
    srv->send_in_progress = true;
    srv->loads_started++;
    // The driver encodes last_frame into its own buffer before it returns, so the next Draw may
    // overwrite last_frame while this load is still running.
    front_display_driver_load(srv->driver, srv->last_frame);
}

// Runs in the transfer interrupt, so it leaves just an event bit; send_in_progress is cleared
// later on the service thread.
void front_display_load_done(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    kivo_event_loop_set_custom_event(srv->event_loop, FrontDisplayEventDrawEnd);
}

/* The supply's power-good pin changed (interrupt). */
void front_display_supply_changed(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    bool good = kivo_hal_front_supply_read();
    kivo_event_loop_set_custom_event(srv->event_loop, good ? FrontDisplayEventSupplyOn : FrontDisplayEventSupplyOff);
}

void front_display_panel_start(FrontDisplaySrv* srv) {
    front_display_driver_start(srv->driver, front_display_level_in_force(srv), front_display_load_done, srv);
}

/* The panel is driven only with a good supply and a ready battery: started
 * without either it stays dark, and would stay dark once both are good. */
bool front_display_may_start(FrontDisplaySrv* srv) {
    return kivo_hal_front_supply_read() && power_is_battery_ready(srv->power);
}

/* Power thread: a battery came (back). */
void front_display_power_callback(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    if(static_cast<const PowerEvent*>(message)->type != PowerEventBatteryPresent) return;
    kivo_event_loop_set_custom_event(srv->event_loop, FrontDisplayEventBatteryArrived);
}

void front_display_supply_reset(void) {
    // Masked so that switching the supply off and on here does not run
    // front_display_supply_changed and request another Off and On. The two waits hold the service
    // thread for 100 ms.
    kivo_hal_front_supply_mask_interrupt();
    kivo_hal_front_supply_disable();
    kivo_delay_ms(FRONT_DISPLAY_SUPPLY_WAIT_MS);
    kivo_hal_front_supply_enable();
    kivo_delay_ms(FRONT_DISPLAY_SUPPLY_WAIT_MS);
    kivo_hal_front_supply_unmask_interrupt();
}

void front_display_rebuild_gamma(FrontDisplaySrv* srv) {
    // Before the first start the tables are built by the start itself.
    if(srv->enabled) front_display_driver_set_brightness(srv->driver, front_display_level_in_force(srv));
    // The picture on the panel was encoded with the old tables, so last_frame must be encoded and
    // sent again before the new level shows. A load in flight is not disturbed, as it reads the
    // encoded bytes and not the tables.
    srv->need_update = true;
}

void front_display_handle(FrontDisplaySrv* srv, const FrontDisplayMessage* message) {
    switch(message->type) {
    case FrontDisplayMessageTypeDraw:
        kivo_check(message->frame_buffer);
        memcpy(srv->last_frame, message->frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if(srv->enabled && !srv->send_in_progress) {
            front_display_start_load(srv);
        } else {
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness: {
        srv->brightness_override = message->brightness;
        JsonConfigStatus status =
            json_config_write_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, message->brightness);
        if(status != JsonConfigStatusOk) KIVO_LOG_E(TAG, "Failed to save brightness %u: %d", message->brightness, status);
        front_display_rebuild_gamma(srv);
        break;
    }
    case FrontDisplayMessageTypeLightSensor:
        srv->sensor_level = message->brightness;
        front_display_rebuild_gamma(srv);
        break;
    case FrontDisplayMessageTypeOn:
        if(!srv->enabled && front_display_may_start(srv)) {
            front_display_supply_reset();
            front_display_panel_start(srv);
            srv->enabled = true;
            srv->send_in_progress = false;
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        if(srv->enabled) front_display_driver_stop(srv->driver);
        srv->enabled = false;
        srv->send_in_progress = false;
        break;
    }
    if(message->api_lock) api_lock_unlock(message->api_lock);
}

/* After every message or event: a pending picture goes out once the panel is free. */
void front_display_kick(FrontDisplaySrv* srv) {
    if(srv->enabled && !srv->send_in_progress && srv->need_update) front_display_start_load(srv);
}

void front_display_queue_callback(void* object, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    if(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) != KivoStatusOk) {
        kivo_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    front_display_handle(srv, &message);
    front_display_kick(srv);
}

void front_display_custom_event_callback(uint32_t events, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message = {};
    if(events & FrontDisplayEventDrawEnd) {
        message.type = FrontDisplayMessageTypeDrawEnd;
        front_display_handle(srv, &message);
    }
    if(events & FrontDisplayEventSupplyOff) {
        message.type = FrontDisplayMessageTypeOff;
        front_display_handle(srv, &message);
    }
    // After an Off in the same wake, only a supply that is good now comes back.
    if(((events & FrontDisplayEventSupplyOn) &&
        (!(events & FrontDisplayEventSupplyOff) || kivo_hal_front_supply_read())) ||
       (events & FrontDisplayEventBatteryArrived)) {
        message.type = FrontDisplayMessageTypeOn;
        front_display_handle(srv, &message);
    }
    front_display_kick(srv);
}

// Waits without limit while the queue is full. The service thread must not call this, since it is
// the one that empties the queue.
void front_display_send(FrontDisplaySrv* srv, const FrontDisplayMessage* message) {
    kivo_check(kivo_message_queue_put(srv->message_queue, message, KivoWaitForever) == KivoStatusOk);
}

void front_display_light_sensor_callback(const void* message, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    FrontDisplayMessage request = {};
    request.type = FrontDisplayMessageTypeLightSensor;
    request.brightness = event->light_level;
    front_display_send(srv, &request);
}

FrontDisplaySrv* front_display_alloc(void) {
    auto* srv = static_cast<FrontDisplaySrv*>(kivo_malloc(sizeof(FrontDisplaySrv)));
    srv->driver = &front_display_driver;
    const int brightness_default = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    int brightness = brightness_default;
    json_config_read_single_int(FRONT_DISPLAY_CONFIG_PATH, FRONT_DISPLAY_CONFIG_KEY, &brightness, &brightness_default);
    srv->brightness_override = brightness;
    srv->event_loop = kivo_event_loop_alloc();
    srv->message_queue = kivo_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    kivo_event_loop_subscribe_message_queue(
        srv->event_loop, srv->message_queue, KivoEventLoopEventIn, front_display_queue_callback, srv);
    kivo_event_loop_set_custom_event_callback(srv->event_loop, front_display_custom_event_callback, srv);
    srv->power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    kivo_hal_front_supply_init();
    kivo_hal_front_supply_enable();
    kivo_hal_front_supply_attach_interrupt(front_display_supply_changed, srv);
    kivo_delay_ms(FRONT_DISPLAY_SUPPLY_WAIT_MS);
    // Without a good supply and a ready battery the panel stays dark until both are.
    srv->power_subscription = kivo_pubsub_subscribe(power_get_pubsub(srv->power), front_display_power_callback, srv);
    if(front_display_may_start(srv)) {
        front_display_panel_start(srv);
        srv->enabled = true;
    } else {
        KIVO_LOG_W(TAG, "Battery or supply not ready, panel stays dark");
    }
    srv->light_sensor_pubsub = static_cast<KivoPubSub*>(kivo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    srv->light_sensor_subscription =
        kivo_pubsub_subscribe(srv->light_sensor_pubsub, front_display_light_sensor_callback, srv);
    return srv;
}

/* Only tests stop the service. */
void front_display_free(FrontDisplaySrv* srv) {
    kivo_pubsub_unsubscribe(srv->light_sensor_pubsub, srv->light_sensor_subscription);
    kivo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    kivo_hal_front_supply_mask_interrupt();
    kivo_pubsub_unsubscribe(power_get_pubsub(srv->power), srv->power_subscription);
    if(srv->enabled) front_display_driver_stop(srv->driver);
    kivo_hal_front_supply_disable();
    kivo_record_close(RECORD_POWER);
    kivo_event_loop_unsubscribe(srv->event_loop, srv->message_queue);
    kivo_event_loop_free(srv->event_loop);
    kivo_message_queue_free(srv->message_queue);
    kivo_free(srv);
}

} // namespace

extern "C" {

// The square keeps low light levels close together: level 3 gives 25 + 675 / 100 = 31, level 5
// gives 25 + 1875 / 100 = 43, level 10 gives 100. Level 12 is treated as 10.
uint8_t front_display_light_sensor_level_to_brightness(uint8_t light_level) {
    uint32_t level = light_level > light_level_max ? light_level_max : light_level;
    uint32_t brightness = brightness_auto_min + (75U * level * level) / 100U;
    if(brightness > brightness_max) brightness = brightness_max;
    return static_cast<uint8_t>(brightness);
}

uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    // Zero is a fixed level and not the automatic one. Fixed values above 100 pass through here
    // and are clamped when the gamma table is built.
    if(brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTO) return brightness_override;
    return front_display_light_sensor_level_to_brightness(sensor_level);
}

// Waits until the service has copied the frame, not until it is shown. Calling it on the service
// thread would wait forever, as that thread does the unlocking.
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    kivo_check(srv && frame_buffer);
    FrontDisplayMessage message = {};
    message.api_lock = api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    front_display_send(srv, &message);
    api_lock_wait_unlock_and_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t brightness) {
    kivo_check(srv);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    front_display_send(srv, &message);
}

// Reads the field directly, past the queue, so right after front_display_set_brightness it may
// still give the previous setting.
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* srv) {
    kivo_check(srv);
    return static_cast<uint8_t>(srv->brightness_override);
}

int32_t front_display_srv(void* context) {
    KIVO_UNUSED(context);
    FrontDisplaySrv* srv = front_display_alloc();
    // Published once the object is complete, and withdrawn before it is freed, so the record does
    // not point to a half-built or released service.
    kivo_record_create(RECORD_FRONT_DISPLAY, srv);
    KIVO_LOG_I(TAG, "Front Display Service started");
    kivo_event_loop_run(srv->event_loop);
    kivo_record_destroy(RECORD_FRONT_DISPLAY);
    front_display_free(srv);
    return 0;
}

} // extern "C"
