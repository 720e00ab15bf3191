#pragma once
/* Message: shows a text on the front display (the desktop uses it to say why
 * an application did not start) until Back or the loader's Exit. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MESSAGE_DEFAULT_TEXT "Hello There"

/* context: the text, or none. */
int32_t message_app(void* context);

#ifdef __cplusplus
}
#endif
