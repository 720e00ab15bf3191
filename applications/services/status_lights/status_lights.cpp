#include "status_lights_i.h"

#include <light_sensor.h>
#include <toolbox/json/json_config.h>

#include <string.h>

#define TAG "StatusLights"

namespace {

constexpr uint32_t status_lights_queue_size = 8;
constexpr uint8_t status_lights_brightness_max = 100;
constexpr uint8_t status_lights_auto_min = 5;
constexpr uint8_t status_lights_auto_max = 90;

void status_lights_send(StatusLights* lights, const uint8_t* command) {
    if(lights->intercom_ch) {
        // Sent again when the co-processor readies the channel.
        size_t sent = intercom_tx(lights->intercom_ch, command, STATUS_LIGHTS_COMMAND_SIZE, STATUS_LIGHTS_SEND_TIMEOUT_MS);
        if(sent != STATUS_LIGHTS_COMMAND_SIZE) KIVO_LOG_W(TAG, "Co-processor not ready, command %u dropped", command[8]);
    } else if(lights->sink) {
        lights->sink(command, STATUS_LIGHTS_COMMAND_SIZE, lights->sink_context);
    }
}

// The percentage is sent as a fraction, 60 becoming 0.6. The automatic value is worked out here at
// each sending, so the stored setting remains STATUS_LIGHTS_BRIGHTNESS_AUTO.
void status_lights_send_brightness(StatusLights* lights) {
    uint8_t percent = lights->brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO
                          ? status_lights_auto_brightness(lights->light_level)
                          : lights->brightness;
    uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_encode_brightness(command, static_cast<float>(percent) / 100.0f);
    status_lights_send(lights, command);
}

int32_t status_lights_settings_thread(void* context) {
    status_lights_settings_job_run(static_cast<StatusLightsSettingsJob*>(context));
    return 0;
}

/* On a thread of its own, waited for: the service's stack is too small for
 * the file work. Settings change seldom. */
void status_lights_settings_run(StatusLightsSettingsJob* job) {
    kivo_thread_run_and_join(
        STATUS_LIGHTS_SETTINGS_THREAD_NAME, STATUS_LIGHTS_SETTINGS_STACK_SIZE, status_lights_settings_thread, job);
}

void status_lights_handle_set_brightness(StatusLights* lights, StatusLightsMessage* message) {
    lights->brightness = message->as_set_brightness.brightness;
    if(message->as_set_brightness.do_save) {
        StatusLightsSettingsJob job = {StatusLightsSettingsSave, lights->brightness};
        status_lights_settings_run(&job);
    }
    status_lights_send_brightness(lights);
}

// The pointer leads to a variable on the stack of the waiting caller, valid until
// status_lights_message_callback releases the lock.
void status_lights_handle_get_brightness(StatusLights* lights, StatusLightsMessage* message) {
    kivo_check(message->as_get_brightness.brightness);
    *message->as_get_brightness.brightness = lights->brightness;
}

void status_lights_handle_run_preset(StatusLights* lights, StatusLightsMessage* message) {
    lights->has_preset = true;
    lights->preset = message->as_run_preset.preset;
    lights->color = message->as_run_preset.color;
    uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
    status_lights_encode_preset(command, lights->preset, lights->color);
    status_lights_send(lights, command);
}

void status_lights_handle_channel_ready(StatusLights* lights, StatusLightsMessage* message) {
    (void)message;
    status_lights_send_brightness(lights);
    if(lights->has_preset) {
        uint8_t command[STATUS_LIGHTS_COMMAND_SIZE];
        status_lights_encode_preset(command, lights->preset, lights->color);
        status_lights_send(lights, command);
    }
}

// The level is remembered under a manual setting too, so a later switch to automatic starts from
// the latest reading.
void status_lights_handle_light_sensor(StatusLights* lights, StatusLightsMessage* message) {
    lights->light_level = message->as_light_sensor_update.light_level;
    if(lights->brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO) status_lights_send_brightness(lights);
}

typedef void (*StatusLightsHandler)(StatusLights* lights, StatusLightsMessage* message);

// Indexed by StatusLightsMessageType.
constexpr StatusLightsHandler status_lights_handlers[] = {
    status_lights_handle_set_brightness,
    status_lights_handle_get_brightness,
    status_lights_handle_run_preset,
    status_lights_handle_light_sensor,
    status_lights_handle_channel_ready,
};

void status_lights_message_callback(void* object, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    StatusLightsMessage message;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    // The type indexes the handler table, so a new message type needs an entry there in the same
    // position.
    kivo_check(message.type < KIVO_COUNT_OF(status_lights_handlers));
    status_lights_handlers[message.type](lights, &message);
    // Must follow the handler, since the waiting caller then reads the result and frees the lock.
    // Messages that expect no answer leave the lock null.
    if(message.api_lock) api_lock_unlock(message.api_lock);
}

// Waits while the eight-entry queue is full. The loop is what empties it, so a handler posting to
// a full queue would wait forever.
void status_lights_post(StatusLights* lights, StatusLightsMessage* message) {
    kivo_check(lights);
    kivo_check(kivo_message_queue_put(lights->message_queue, message, KivoWaitForever) == KivoStatusOk);
}

/* From other services' threads, which must not wait on us for long. */
void status_lights_post_bounded(StatusLights* lights, StatusLightsMessage* message) {
    if(kivo_message_queue_put(lights->message_queue, message, kivo_ms_to_ticks(STATUS_LIGHTS_POST_TIMEOUT_MS)) !=
       KivoStatusOk) {
        KIVO_LOG_W(TAG, "Queue full, event %u dropped", message->type);
    }
}

void status_lights_light_sensor_callback(const void* message, void* context) {
    auto* event = static_cast<const LightSensorEvent*>(message);
    if(event->type != LightSensorEventTypeLightLevelChanged) return;
    StatusLightsMessage update = {};
    update.type = StatusLightsMessageTypeLightSensorUpdate;
    update.as_light_sensor_update.light_level = event->light_level;
    status_lights_post_bounded(static_cast<StatusLights*>(context), &update);
}

/* The link's receive thread. */
void status_lights_ready_callback(void* context) {
    status_lights_channel_ready(static_cast<StatusLights*>(context));
}

// Clears the whole command, so the bytes an encoder does not set go out as zero and not as
// leftover stack contents.
void status_lights_put_zeros(uint8_t* out) {
    memset(out, 0, STATUS_LIGHTS_COMMAND_SIZE);
}

} // namespace

// Colour bytes follow the order b, g, r, a from byte 1. Opaque red with the static preset gives 1,
// 0, 0, 255, 255, and byte 8 holds the command id.
void status_lights_encode_preset(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], uint8_t preset, Color color) {
    status_lights_put_zeros(out);
    out[0] = preset;
    out[1] = color.b;
    out[2] = color.g;
    out[3] = color.r;
    out[4] = color.a;
    out[8] = StatusLightsCommandIdRunPreset;
}

// The float's bits are sent lowest byte first, whatever the byte order of this processor: 1.0 is
// 0x3F800000 and goes out as 00 00 80 3F.
void status_lights_encode_brightness(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], float brightness) {
    status_lights_put_zeros(out);
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(brightness), "a 32-bit float");
    memcpy(&bits, &brightness, sizeof(bits));
    for(int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    out[8] = StatusLightsCommandIdSetBrightness;
}

// Integer arithmetic maps level 0 to 5, level 3 to 25 + 5 = 30 and level 10 to 90. Levels above 10
// are held at 90, and the lower end of 5 keeps automatic mode from turning the lights off.
uint8_t status_lights_auto_brightness(uint8_t light_level) {
    int value = light_level * 85 / 10 + 5;
    int clamped = value;
    if(clamped < status_lights_auto_min) clamped = status_lights_auto_min;
    if(clamped > status_lights_auto_max) clamped = status_lights_auto_max;
    KIVO_LOG_D(TAG, "Light level: %d (clamped %d), brightness: %u", light_level, clamped, static_cast<unsigned>(clamped));
    return static_cast<uint8_t>(clamped);
}

StatusLights* status_lights_alloc(StatusLightsSink sink, void* sink_context) {
    auto* lights = static_cast<StatusLights*>(kivo_malloc(sizeof(StatusLights)));
    lights->brightness = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    lights->light_level = 0;
    lights->sink = sink;
    lights->sink_context = sink_context;
    lights->event_loop = kivo_event_loop_alloc();
    lights->message_queue = kivo_message_queue_alloc(status_lights_queue_size, sizeof(StatusLightsMessage));
    kivo_event_loop_subscribe_message_queue(
        lights->event_loop, lights->message_queue, KivoEventLoopEventIn, status_lights_message_callback, lights);
    lights->light_sensor_pubsub = static_cast<KivoPubSub*>(kivo_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // Subscribed last, because the callback posts to the queue and may run as soon as it is
    // registered. Until the first event the level is 0, which automatic mode shows as 5 per cent.
    lights->light_sensor_subscription =
        kivo_pubsub_subscribe(lights->light_sensor_pubsub, status_lights_light_sensor_callback, lights);
    return lights;
}

void status_lights_attach_intercom(StatusLights* lights, Intercom* intercom) {
    kivo_check(lights && intercom && !lights->intercom_ch);
    lights->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    intercom_channel_set_ready_callback(lights->intercom_ch, status_lights_ready_callback, lights);
}

void status_lights_channel_ready(StatusLights* lights) {
    kivo_check(lights);
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeChannelReady;
    status_lights_post_bounded(lights, &message);
}

void status_lights_settings_job_run(StatusLightsSettingsJob* job) {
    kivo_check(job);
    if(job->op == StatusLightsSettingsSave) {
        json_config_write_single_int(STATUS_LIGHTS_SETTINGS_PATH, STATUS_LIGHTS_SETTINGS_KEY, job->brightness);
        return;
    }
    kivo_check(job->op == StatusLightsSettingsLoad);
    int brightness = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    int fallback = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    json_config_read_single_int(STATUS_LIGHTS_SETTINGS_PATH, STATUS_LIGHTS_SETTINGS_KEY, &brightness, &fallback);
    // A stored value outside 0..100 (a damaged or hand-edited file) means
    // automatic, instead of refusing it at every start.
    if(brightness < 0 || brightness > status_lights_brightness_max) {
        if(brightness != static_cast<int>(STATUS_LIGHTS_BRIGHTNESS_AUTO)) {
            KIVO_LOG_W(TAG, "Stored brightness %d out of range, using automatic", brightness);
        }
        brightness = STATUS_LIGHTS_BRIGHTNESS_AUTO;
    }
    job->brightness = brightness;
}

void status_lights_load_settings(StatusLights* lights) {
    kivo_check(lights);
    StatusLightsSettingsJob job = {StatusLightsSettingsLoad, STATUS_LIGHTS_BRIGHTNESS_AUTO};
    status_lights_settings_run(&job);
    status_lights_set_brightness(lights, static_cast<uint8_t>(job.brightness));
}

// Meant for a service that was never attached to the intercom. The sensor subscription ends first,
// since its callback would otherwise post to a freed queue.
void status_lights_free(StatusLights* lights) {
    kivo_check(lights && !lights->intercom_ch);
    kivo_pubsub_unsubscribe(lights->light_sensor_pubsub, lights->light_sensor_subscription);
    kivo_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    kivo_event_loop_unsubscribe(lights->event_loop, lights->message_queue);
    kivo_message_queue_free(lights->message_queue);
    kivo_event_loop_free(lights->event_loop);
    kivo_free(lights);
}

extern "C" {

void status_lights_set_brightness(StatusLights* lights, uint8_t brightness) {
    // Values from 101 to 254 are a caller's error and fail here, on the caller's thread.
    kivo_check(brightness <= status_lights_brightness_max || brightness == STATUS_LIGHTS_BRIGHTNESS_AUTO);
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeSetBrightness;
    message.as_set_brightness.brightness = brightness;
    message.as_set_brightness.do_save = true;
    status_lights_post(lights, &message);
}

// Blocks until the loop has answered, so it must not be called from the service's own thread or
// before the loop runs. The queue keeps its order, so a brightness set earlier by the same thread
// is already included.
uint8_t status_lights_get_brightness(StatusLights* lights) {
    uint8_t brightness = 0;
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeGetBrightness;
    message.as_get_brightness.brightness = &brightness;
    message.api_lock = api_lock_alloc_locked();
    status_lights_post(lights, &message);
    api_lock_wait_unlock_and_free(message.api_lock);
    return brightness;
}

void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color) {
    kivo_check(preset < StatusLightsPresetsCount);
    StatusLightsMessage message = {};
    message.type = StatusLightsMessageTypeSetRunPreset;
    message.as_run_preset.preset = preset;
    message.as_run_preset.color = color;
    status_lights_post(lights, &message);
}

int32_t status_lights_srv(void* context) {
    (void)context;
    StatusLights* lights = status_lights_alloc(nullptr, nullptr);
    status_lights_attach_intercom(lights, static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM)));
    status_lights_load_settings(lights);
    // Published after the stored brightness has been queued, so that message is ahead of any
    // request from clients that open the record.
    kivo_record_create(RECORD_STATUS_LIGHTS, lights);
    kivo_event_loop_run(lights->event_loop);
    return 0;
}

} // extern "C"
