/*
 * Samples ambient light on a periodic timer, smooths it and reports a coarse brightness level.
 * Each tick reads the sensor over the shared I2C bus, adds the value to a moving average, maps
 * that average to a level and stores the results in atomics. An event goes out only when the level
 * differs from the last one reported. The plain getters read the atomics, so other threads never
 * touch the service's own object, while the raw getter reads the sensor directly.
 */
#include "light_sensor_i.h"

#include <bh1730.h>

#include <atomic>
#include <cmath>

#define TAG "LightSensor"

// With these values 10 lux or less maps to level 0 and 10000 lux or more to level 10, averaged
// over five samples.
const LightSensorDataConfig light_sensor_default_config = {
    .window_size = 5,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

namespace {

// What the getters read from other threads: written by the service only.
std::atomic<float> g_lux_mean{light_sensor_default_config.lux_min};
std::atomic<float> g_lux_instant{light_sensor_default_config.lux_min};
std::atomic<uint8_t> g_light_level{0};

// The three stores are independent: a reader on another thread may see the new mean together with
// the previous level. Each value on its own is whole.
void light_sensor_publish_values(const LightSensorData* data) {
    g_lux_mean.store(data->lux_mean, std::memory_order_relaxed);
    g_lux_instant.store(data->lux_instant, std::memory_order_relaxed);
    g_light_level.store(data->light_level, std::memory_order_relaxed);
}

void light_sensor_timer_callback(void* context) {
    light_sensor_tick(static_cast<LightSensor*>(context));
}

} // namespace

// Clamps the reading to the configured range, then scales its position in that range to
// 0..light_level_max and rounds to nearest. With the default configuration 100 lux lies a third of
// the way up the logarithmic scale: 10 * 1/3 = 3.33, so level 3. The linear formula would give 90
// / 9990 * 10 = 0.09, so level 0.
uint8_t light_sensor_data_map_level(const LightSensorDataConfig* config, float lux) {
    float min = config->lux_min;
    float max = config->lux_max;
    if(lux < min) lux = min;
    if(lux > max) lux = max;
    float value;
    if(config->use_logarithmic_mapping) {
        value = config->light_level_max * (logf(lux) - logf(min)) / (logf(max) - logf(min));
    } else {
        value = (lux - min) / (max - min) * config->light_level_max;
    }
    // Float rounding can push the result slightly past either end, even though lux was clamped.
    if(value < 0) value = 0;
    if(value > config->light_level_max) value = config->light_level_max;
    auto level = static_cast<uint8_t>(lroundf(value));
    KIVO_LOG_T(
        TAG,
        "Light mapping: lux=%.2f -> level=%d (mode=%s)",
        static_cast<double>(lux),
        level,
        config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return level;
}

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config) {
    // The window size is a divisor and modulus, equal limits would divide by zero in the mapping,
    // and logf needs a positive minimum.
    kivo_check(config && config->window_size > 0 && config->lux_max > config->lux_min && config->lux_min > 0);
    auto* data = static_cast<LightSensorData*>(kivo_malloc(sizeof(LightSensorData)));
    data->config = *config;
    data->measurements = static_cast<float*>(kivo_malloc(sizeof(float) * config->window_size));
    // A full window from the start lets the mean always divide by window_size. The average
    // therefore climbs gradually: a first sample of 1000 lux gives (1000 + 4 * 10) / 5 = 208 lux,
    // level 4.
    for(uint8_t i = 0; i < config->window_size; i++) data->measurements[i] = config->lux_min;
    data->measurement_index = 0;
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    data->light_level = 0;
    return data;
}

void light_sensor_data_free(LightSensorData* data) {
    kivo_check(data);
    kivo_free(data->measurements);
    kivo_free(data);
}

void light_sensor_data_add(LightSensorData* data, float lux) {
    const LightSensorDataConfig* config = &data->config;
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    // Wraps from 4 to 0 with a window of five, so the next sample replaces the oldest one.
    data->measurement_index = static_cast<uint8_t>((data->measurement_index + 1) % config->window_size);
    // Summing afresh each time keeps float rounding errors from building up, as they would in a
    // running total.
    float sum = 0;
    for(uint8_t i = 0; i < config->window_size; i++) sum += data->measurements[i];
    data->lux_mean = sum / config->window_size;
    data->light_level = light_sensor_data_map_level(config, data->lux_mean);
    KIVO_LOG_T(
        TAG,
        "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d",
        static_cast<double>(lux),
        static_cast<double>(sum),
        static_cast<double>(data->lux_mean),
        data->light_level);
}

LightSensor* light_sensor_alloc(void) {
    // The sensor shares the bus with the charger, which the power service sets up.
    kivo_record_open("power");
    auto* light_sensor = static_cast<LightSensor*>(kivo_malloc(sizeof(LightSensor)));
    light_sensor->event_loop = kivo_event_loop_alloc();
    light_sensor->data = light_sensor_data_alloc(&light_sensor_default_config);
    // Starts at the top level, unlike the current level, so the first successful reading publishes
    // an event if it maps to anything below that.
    light_sensor->light_level_previous = light_sensor_default_config.light_level_max;
    light_sensor->light_level = 0;
    light_sensor_publish_values(light_sensor->data);
    light_sensor->timer = kivo_event_loop_timer_alloc(
        light_sensor->event_loop, light_sensor_timer_callback, KivoEventLoopTimerTypePeriodic, light_sensor);
    // The loop is run only after this function has returned, so the fields set below are ready
    // before the first tick.
    kivo_event_loop_timer_start(light_sensor->timer, LIGHT_SENSOR_INTERVAL_MS);
    light_sensor->pubsub = kivo_pubsub_alloc();
    kivo_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_sensor->pubsub);
    kivo_hal_i2c_acquire(&kivo_hal_i2c_handle_power);
    // A failed start is not fatal: the service keeps running, ticks do nothing and the getters
    // stay at their initial values.
    light_sensor->sensor_alive = bh1730_init(&kivo_hal_i2c_handle_power);
    kivo_hal_i2c_release(&kivo_hal_i2c_handle_power);
    if(!light_sensor->sensor_alive) KIVO_LOG_E(TAG, "Failed to initialize light sensor");
    return light_sensor;
}

void light_sensor_free(LightSensor* light_sensor) {
    kivo_check(light_sensor);
    // The record goes before the pubsub it points to, and the timer before the loop it was
    // allocated on.
    kivo_record_destroy(RECORD_LIGHT_SENSOR_EVENTS);
    kivo_pubsub_free(light_sensor->pubsub);
    kivo_event_loop_timer_free(light_sensor->timer);
    kivo_event_loop_free(light_sensor->event_loop);
    light_sensor_data_free(light_sensor->data);
    kivo_free(light_sensor);
    kivo_record_close("power");
    // Without this the getters would go on returning the last reading after the service's object
    // is gone.
    g_lux_mean = light_sensor_default_config.lux_min;
    g_lux_instant = light_sensor_default_config.lux_min;
    g_light_level = 0;
}

void light_sensor_tick(LightSensor* light_sensor) {
    if(!light_sensor->sensor_alive) return;
    float lux = 0;
    // The bus is held just for the transfer, as the charger uses it too.
    kivo_hal_i2c_acquire(&kivo_hal_i2c_handle_power);
    bool ok = bh1730_read_lux(&kivo_hal_i2c_handle_power, &lux);
    kivo_hal_i2c_release(&kivo_hal_i2c_handle_power);
    // A failed read leaves the window and the published values as they were, so one bad transfer
    // does not pull the average towards zero.
    if(!ok) {
        KIVO_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    KIVO_LOG_T(TAG, "Light sensor: %.2f lux", static_cast<double>(lux));
    light_sensor_data_add(light_sensor->data, lux);
    // Stored before the event goes out, so that the getters do not lag behind the level it
    // announces.
    light_sensor_publish_values(light_sensor->data);
    light_sensor->light_level = light_sensor->data->light_level;
    if(light_sensor->light_level != light_sensor->light_level_previous) {
        KIVO_LOG_D(TAG, "Light level changed: %u -> %u", light_sensor->light_level_previous, light_sensor->light_level);
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, light_sensor->light_level};
        kivo_pubsub_publish(light_sensor->pubsub, &event);
        light_sensor->light_level_previous = light_sensor->light_level;
    }
}

extern "C" {

// Gives the windowed mean, which follows a sudden change over several ticks; the instant getter
// gives the latest sample.
float light_sensor_get_lux(void) {
    return g_lux_mean.load(std::memory_order_relaxed);
}

float light_sensor_get_lux_instant(void) {
    return g_lux_instant.load(std::memory_order_relaxed);
}

uint8_t light_sensor_get_light_level(void) {
    return g_light_level.load(std::memory_order_relaxed);
}

// Reads the sensor on the calling thread, bypassing the average and the stored values, and may
// wait for the bus. The wavelength doubles as the index into the two readings, hence the range
// check. On failure the caller's variable is left untouched.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    kivo_check(raw && wavelength <= LightSensorLightWavelength840nm);
    uint16_t data[2] = {};
    kivo_hal_i2c_acquire(&kivo_hal_i2c_handle_power);
    bool ok = bh1730_read_raw(&kivo_hal_i2c_handle_power, &data[0], &data[1]);
    kivo_hal_i2c_release(&kivo_hal_i2c_handle_power);
    if(ok) *raw = data[wavelength];
    return ok;
}

int32_t light_sensor_srv(void* context) {
    (void)context;
    LightSensor* light_sensor = light_sensor_alloc();
    kivo_event_loop_run(light_sensor->event_loop);
    return 0;
}

} // extern "C"
