#pragma once
/* JsonConfig: a file holding one JSON object of single values. Read at open,
 * written at free when something changed (or a default was put in). */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

JsonConfig* json_config_alloc(void);
/* Creates a missing file; an empty or unparsable one starts as {} (Missing).
 * After an Error (no card, unformatted card, short read) every read, write
 * and delete answers Error (reads still hand out a given default). */
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);
/* Writes pending changes, then frees. */
JsonConfigStatus json_config_free(JsonConfig* inst);

/* Ok with the stored value; Missing when absent or of another type, in which
 * case a given default is stored and returned. */
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, KivoString* val, const char* val_default);

JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int value);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float value);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool value);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* value);
JsonConfigStatus json_config_delete(JsonConfig* inst, const char* key);

/* Open, one operation, free. A read of a file that cannot be opened gives the
 * default without touching the file. */
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default);
JsonConfigStatus
json_config_read_single_number(const char* file_path, const char* key, float* val, const float* val_default);
JsonConfigStatus
json_config_read_single_str(const char* file_path, const char* key, KivoString* val, const char* val_default);
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int value);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float value);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
