#pragma once
/* The light sensor service: measures ambient light once a second, smooths
 * it over a window of measurements and maps it to a light level from 0 to
 * 10, announced on the channel published as the record
 * "light_sensor_events". */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

/* Published on "light_sensor_events". */
typedef struct {
    uint8_t type; /* LightSensorEventType */
    uint8_t light_level;
} LightSensorEvent;

typedef enum {
    LightSensorLightWavelength600nm = 0,
    LightSensorLightWavelength840nm = 1,
} LightSensorLightWavelength;

/* From any thread. Before the service runs they answer the initial values
 * (lux_min and level 0). */
float light_sensor_get_lux(void);
float light_sensor_get_lux_instant(void);
uint8_t light_sensor_get_light_level(void);
/* One raw channel read from the chip now; false when it does not answer. */
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);

/* Service thread entry; never returns. */
int32_t light_sensor_srv(void* context);

#ifdef __cplusplus
}
#endif
