/* GET /api/version: the API's version. */
#include "http_api.h"

#include <stdio.h>

// Replies with the three HTTP_API_SEMVER numbers, here "4.1.0", and declines a path with anything
// left after the row's prefix, such as "version/x".
extern "C" bool http_api_version_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    char member[48];
    snprintf(member, sizeof(member), "\"api_semver\":\"%u.%u.%u\"", HTTP_API_SEMVER_MAJOR, HTTP_API_SEMVER_MINOR,
        HTTP_API_SEMVER_PATCH);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{%s}\n", member);
    return true;
}
