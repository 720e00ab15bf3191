#pragma once
/* The web server: the local HTTP API and the web interface, on port 80 of
 * every interface, in its own thread. */
#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service entry ("WebSrv", application "web_server"). */
int32_t web_srv_start(void* p);
/* The server's manager, for threads that push data into its connections with
 * mg_wakeup (the connection's on_wakeup gets it on the server thread). */
struct mg_mgr* web_srv_get_mgr(void);

#ifdef __cplusplus
}
#endif
