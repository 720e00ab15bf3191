#pragma once
/* The device areas of the API: name, time, audio, Wi-Fi, the focus-timer
 * snapshot, Matter, BLE, firmware updates and the cloud account. Each area has its own table and file; the rows here
 * are the ones the API root table holds. */
#include "../http_handler.h"
#include "http_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name: GET and POST /api/name. */
bool http_api_name_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* An area row: its context is the area's own list, built from its table. */
#define HTTP_API_AREA_DECLARE(area)                                                                          \
    extern const HttpHandler handlers_##area[];                                                               \
    extern const size_t handlers_##area##_count;                                                              \
    void* api_##area##_alloc(void);                                                                           \
    void api_##area##_free(void* ctx);                                                                        \
    bool api_##area##_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

HTTP_API_AREA_DECLARE(time)
HTTP_API_AREA_DECLARE(audio)
HTTP_API_AREA_DECLARE(wifi)
HTTP_API_AREA_DECLARE(ble)
HTTP_API_AREA_DECLARE(update)
HTTP_API_AREA_DECLARE(account)
HTTP_API_AREA_DECLARE(vorn)
HTTP_API_AREA_DECLARE(matter)

/* Defines the row's context functions of an area from its table. */
#define HTTP_API_AREA_DEFINE(area)                                                                           \
    void* api_##area##_alloc(void) {                                                                          \
        return http_handlers_list_alloc_from(handlers_##area, handlers_##area##_count);                       \
    }                                                                                                         \
    void api_##area##_free(void* ctx) {                                                                       \
        http_handlers_list_free(static_cast<HttpHandlersList*>(ctx));                                         \
    }                                                                                                         \
    bool api_##area##_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx) { \
        return http_handle_request(path, static_cast<HttpHandlersList*>(ctx), c, hm);                         \
    }

/* Time. */
bool api_time_get_timestamp_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_time_set_timestamp_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_time_set_timezone_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_time_get_timezone_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_time_get_timezone_list_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Audio: sounds are played from the folder of uploaded assets. */
#define API_AUDIO_ASSETS_FOLDER "/ext/assets"
bool api_audio_play_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_audio_delete_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_audio_get_volume_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_audio_set_volume_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Wi-Fi. */
#define API_WIFI_SCAN_MAX 20
bool api_wifi_get_networks_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_wifi_connect_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_wifi_disconnect_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_wifi_get_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Update: bundles are uploaded whole up to this size. */
#define API_UPDATE_BUNDLE_MAX (100U * 1024U * 1024U)
bool api_update_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_check_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_changelog_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_install_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_abort_download_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_update_raw_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Account. */
bool http_api_account_unlink(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_account_link(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_account_get_info(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_account_get_status(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_account_mqtt_profile(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* BLE. */
bool api_ble_enable_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_ble_disable_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_ble_get_state_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_ble_delete_pairing_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Focus-timer snapshot. */
bool api_vorn_get_snapshot_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_vorn_set_snapshot_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Matter. */
bool api_matter_commissioning_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_matter_endpoint_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

#ifdef __cplusplus
}

#include <kivo.h>

/* How long a request waits for a service that is not there (yet): past it
 * the request answers 503 instead of holding the server's thread. */
#define HTTP_API_RECORD_WAIT_MS 3000

/* The wait in force, HTTP_API_RECORD_WAIT_MS unless set. A program that runs
 * the server without some of its services for good (a fuzz target) sets 0,
 * so that their areas answer 503 at once. */
uint32_t http_api_record_wait_ms(void);
void http_api_set_record_wait_ms(uint32_t ms);

/* A service's record for a request, or NULL after the wait in force. */
inline void* http_api_record_open(const char* name) {
    return kivo_record_open_timeout(name, kivo_ms_to_ticks(http_api_record_wait_ms()));
}

/* A service's record, held for one request. */
template <class T> class HttpApiRecord {
  public:
    explicit HttpApiRecord(const char* name)
        : name_(name)
        , data_(static_cast<T*>(http_api_record_open(name))) {
    }
    ~HttpApiRecord() {
        if(data_ != nullptr) kivo_record_close(name_);
    }
    HttpApiRecord(const HttpApiRecord&) = delete;
    HttpApiRecord& operator=(const HttpApiRecord&) = delete;
    T* get() const {
        return data_;
    }
    /* False, after answering 503, when the service is not there. */
    bool available(struct mg_connection* c) const {
        if(data_ != nullptr) return true;
        http_api_reply_error(c, 503, "Service unavailable");
        return false;
    }

  private:
    const char* name_;
    T* data_;
};
#endif
