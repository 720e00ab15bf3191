#pragma once
#include "device_name.h"

#include <kivo.h>

typedef struct Storage Storage;

struct DeviceName {
    KivoMutex* lock;
    KivoPubSub* on_change;
    Storage* storage;
};

/* The object alone (opens "storage"); the hook also publishes it. */
DeviceName* device_name_alloc(void);
void device_name_free(DeviceName* device_name);
