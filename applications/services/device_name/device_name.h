#pragma once
/* The owner-chosen device name: a shared object published as the record
 * "device_name" by a start hook, stored in "/ext/apps_data/settings/name.txt". */
#include <core/base.h>
#include <core/kivo_string.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_NAME "device_name"
#define DEVICE_NAME_DEFAULT "Plumo"
#define DEVICE_NAME_MAX_LENGTH 20
#define DEVICE_NAME_PATH "/ext/apps_data/settings/name.txt"

typedef struct DeviceName DeviceName;

/* The current name; an absent or invalid file gives the default, which is
 * then written back. */
void device_name_get(DeviceName* device_name, KivoString* name);
/* Validates and stores the name and announces it (the new name as a
 * KivoString on the channel). `error` (may be null) gets the reason of a
 * refusal. */
bool device_name_set(DeviceName* device_name, KivoString* name, KivoString* error);
bool device_name_validate(KivoString* name, KivoString* error);
KivoPubSub* device_name_get_pubsub(DeviceName* device_name);

/* Start hook: creates the object and the record, and logs the name. */
void device_name_startup(void);

#ifdef __cplusplus
}
#endif
