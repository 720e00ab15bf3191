#pragma once
/* KivoPubSub: a synchronous channel. A publish calls every subscriber, the
 * most recently added first, in the publisher's thread. Callbacks must not
 * use the channel that calls them; subscribers that own an event loop only
 * forward the message to it. Not for interrupts. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoPubSub KivoPubSub;
typedef struct KivoPubSubSubscription KivoPubSubSubscription;

typedef void (*KivoPubSubCallback)(const void* message, void* context);

KivoPubSub* kivo_pubsub_alloc(void);
/* The channel must have no subscribers left. */
void kivo_pubsub_free(KivoPubSub* pubsub);
KivoPubSubSubscription* kivo_pubsub_subscribe(KivoPubSub* pubsub, KivoPubSubCallback callback, void* callback_context);
void kivo_pubsub_unsubscribe(KivoPubSub* pubsub, KivoPubSubSubscription* subscription);
void kivo_pubsub_publish(KivoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
