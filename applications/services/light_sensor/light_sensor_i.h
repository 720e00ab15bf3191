#pragma once
/* Internals of the light sensor service, shared with its tests. */
#include "light_sensor.h"

#include <kivo.h>

typedef struct {
    uint8_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

typedef struct {
    LightSensorDataConfig config;
    float* measurements;
    uint8_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

typedef struct LightSensor {
    KivoEventLoop* event_loop;
    KivoEventLoopTimer* timer;
    KivoPubSub* pubsub;
    LightSensorData* data;
    uint8_t light_level_previous;
    uint8_t light_level;
    bool sensor_alive;
} LightSensor;

#define LIGHT_SENSOR_INTERVAL_MS 1000U

extern const LightSensorDataConfig light_sensor_default_config;

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config);
void light_sensor_data_free(LightSensorData* data);
/* Adds one measurement and recomputes the mean and the level. */
void light_sensor_data_add(LightSensorData* data, float lux);
uint8_t light_sensor_data_map_level(const LightSensorDataConfig* config, float lux);

/* The service on the calling thread (which will run its loop); it becomes
 * the one the getters read. Opens "power" first. */
LightSensor* light_sensor_alloc(void);
/* Stops being the one the getters read; the loop must not run. */
void light_sensor_free(LightSensor* light_sensor);
/* One measurement tick (what the timer runs). */
void light_sensor_tick(LightSensor* light_sensor);
