/* GET and POST /api/name: the device name. */
#include "http_api.h"
#include "http_api_device.h"

#include <device_name.h>
#include <kivo.h>

#include <cJSON.h>

namespace {

void reply_name(struct mg_connection* c, DeviceName* device_name) {
    KivoString* name = kivo_string_alloc();
    device_name_get(device_name, name);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"name\":%m}\n", MG_ESC(kivo_string_get_cstr(name)));
    kivo_string_free(name);
}

void set_name(struct mg_connection* c, struct mg_http_message* hm, DeviceName* device_name) {
    cJSON* body = cJSON_ParseWithLength(hm->body.buf, hm->body.len);
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(body, "name");
    if(!cJSON_IsString(member)) {
        cJSON_Delete(body);
        http_api_reply_error(c, 400, "Bad Request");
        return;
    }
    KivoString* name = kivo_string_alloc_set_str(member->valuestring);
    KivoString* error = kivo_string_alloc();
    cJSON_Delete(body);
    if(device_name_set(device_name, name, error)) {
        http_api_reply_ok(c);
    } else {
        mg_http_reply(c, 400, HTTP_API_JSON_HEADERS, "{\"error\":%m}\n", MG_ESC(kivo_string_get_cstr(error)));
    }
    kivo_string_free(error);
    kivo_string_free(name);
}

} // namespace

extern "C" bool http_api_name_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    bool get = mg_vcasecmp(&hm->method, "GET") == 0;
    if(!get && mg_vcasecmp(&hm->method, "POST") != 0) return false;
    HttpApiRecord<DeviceName> device_name(RECORD_DEVICE_NAME);
    if(!device_name.available(c)) return true;
    if(get) {
        reply_name(c, device_name.get());
    } else {
        set_name(c, hm, device_name.get());
    }
    return true;
}
