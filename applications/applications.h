/*
 * Lets code walk constant tables that are defined elsewhere. Each table is declared as an array of
 * unknown length with a separate count, because sizeof cannot be applied to such an array from
 * outside. The row structs are filled by position, so their field order is part of the contract
 * with the tables.
 */
#pragma once
/* The firmware's tables of runnable code: services, applications, start
 * hooks and command-line commands. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Services started by orvan_init_services_from receive a null context. */
typedef int32_t (*OrvanAppEntry)(void* context);

typedef enum {
    OrvanInternalApplicationFlagDefault = 0,
    OrvanInternalApplicationFlagInsomniaSafe = 1,
} OrvanInternalApplicationFlag;

typedef struct {
    OrvanAppEntry app;
    const char* name;
    const char* appid;
    size_t stack_size;
    /* Only eight bits wide, so a new flag value has to stay below 256. */
    uint8_t flags;
} OrvanInternalApplication;

typedef void (*OrvanInternalOnStartHook)(void);

typedef struct KivoString KivoString;
typedef struct PipeSide PipeSide;
typedef void (*OrvanCliCallback)(PipeSide* pipe, KivoString* args, void* context);

typedef struct {
    OrvanCliCallback callback;
    const char* name;
    size_t stack_size;
    uint32_t flags;
} OrvanInternalCommandApplication;

extern const OrvanInternalApplication ORVAN_SERVICES[];
extern const size_t ORVAN_SERVICES_COUNT;
extern const OrvanInternalApplication ORVAN_SYSTEM_APPS[];
extern const size_t ORVAN_SYSTEM_APPS_COUNT;
extern const OrvanInternalApplication ORVAN_APPS[];
extern const size_t ORVAN_APPS_COUNT;
extern const OrvanInternalApplication ORVAN_DEBUG_APPS[];
extern const size_t ORVAN_DEBUG_APPS_COUNT;
extern const OrvanInternalApplication ORVAN_SETTINGS_APPS[];
extern const size_t ORVAN_SETTINGS_APPS_COUNT;
extern const OrvanInternalOnStartHook ORVAN_ON_SYSTEM_START[];
extern const size_t ORVAN_ON_SYSTEM_START_COUNT;
extern const OrvanInternalCommandApplication ORVAN_CLI_COMMANDS[];
extern const size_t ORVAN_CLI_COMMANDS_COUNT;
extern const char ORVAN_AUTORUN_APP_NAME[];

#ifdef __cplusplus
}
#endif
