#pragma once
/* Downloads over HTTP and HTTPS: the client streams one URL's body to
 * callbacks on a thread of its own; the file writer and the loader put a
 * download into a file on the card and report progress and the outcome. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Client ---- */

typedef struct {
    size_t total_download_size;    /* from Content-Length; 0 when unknown */
    size_t received_download_size; /* bytes of body so far */
    int32_t speed_bytes_per_sec;
} FetchClientStatus;

typedef struct FetchClient FetchClient;

typedef void (*FetchClientRawDataCallback)(const uint8_t* data, size_t size, void* context);
typedef void (*FetchClientHeaderCallback)(const char* data, size_t size, void* context);
typedef void (*FetchClientErrorCallback)(const char* text, void* context);
typedef void (*FetchClientStatusCallback)(size_t total, size_t received, int32_t speed, void* context);

/* The CA bundle of HTTPS downloads. */
#define FETCH_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"

FetchClient* fetch_client_alloc(void);
/* Ends a running exchange first. */
void fetch_client_free(FetchClient* client);
void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback);
/* Starts the exchange on the client's thread and returns; callbacks run there.
 * A response whose status is not 2xx is reported as an error, its body dropped. */
void fetch_client_run(FetchClient* client, const char* url);
bool fetch_client_is_processing_done(FetchClient* client);
/* Asks the exchange to end (the connection closes after pending output). */
void fetch_client_forced_done(FetchClient* client);

/* ---- File writer ---- */

typedef struct FetchFileSave FetchFileSave;

/* Only paths on "/ext" or "/bkp"; missing folders are made, an existing file
 * is replaced. Null (logged) otherwise. */
FetchFileSave* fetch_file_save_alloc(const char* path);
/* True when every byte was written. */
bool fetch_file_save_write(FetchFileSave* writer, const uint8_t* data, size_t size);
/* Closes and removes the file. */
void fetch_file_save_remove(FetchFileSave* writer);
void fetch_file_save_free(FetchFileSave* writer);

/* ---- Loader: a download into a file ---- */

typedef FetchClientStatus FetchLoaderStatus;

typedef enum {
    FetchLoaderDoneStatusSuccess = 0,
    FetchLoaderDoneStatusFailure = 1,
    FetchLoaderDoneStatusAbort = 2,
} FetchLoaderDoneStatus;

typedef struct FetchLoader FetchLoader;

typedef void (*FetchLoaderStatusCallback)(const FetchLoaderStatus* status, void* context);
typedef void (*FetchLoaderStateCallback)(const char* text, size_t length, void* context);
typedef void (*FetchLoaderDoneCallback)(FetchLoaderDoneStatus result, void* context);

FetchLoader* fetch_loader_alloc(void);
void fetch_loader_free(FetchLoader* loader);
void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback, void* context);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback, void* context);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback, void* context);
/* False when a download runs already. The callbacks run on the loader's thread. */
bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path);
/* Stops a running download and waits (up to 5 s) for the loader to end. */
void fetch_loader_forced_done(FetchLoader* loader);

#ifdef __cplusplus
}
#endif
