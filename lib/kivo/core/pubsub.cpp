/*
 * Keeps a linked list of callbacks and runs them one after another in the publishing thread.
 * Subscribing, unsubscribing and publishing take the channel's one mutex through ChannelLock, so
 * the list cannot change under a walk. The pointer a subscribe returns is both the list node and
 * the handle that unsubscribe later unlinks and frees.
 */
#include "pubsub.h"

#include "check.h"
#include "memmgr.h"
#include "mutex.h"

#include <new>

struct KivoPubSubSubscription {
    KivoPubSubCallback callback;
    void* callback_context;
    KivoPubSubSubscription* next;
};

struct KivoPubSub {
    KivoPubSubSubscription* items; // newest first
    KivoMutex* mutex;
};

namespace {

/* Held for a whole delivery, so a subscription is never called while it is
 * being removed. */
class ChannelLock {
public:
    explicit ChannelLock(KivoPubSub* pubsub)
        : mutex_(pubsub->mutex) {
        kivo_check(kivo_mutex_acquire(mutex_, KivoWaitForever) == KivoStatusOk);
    }
    ~ChannelLock() {
        kivo_check(kivo_mutex_release(mutex_) == KivoStatusOk);
    }
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

private:
    KivoMutex* mutex_;
};

} // namespace

extern "C" {

KivoPubSub* kivo_pubsub_alloc(void) {
    auto* pubsub = new(kivo_malloc(sizeof(KivoPubSub))) KivoPubSub();
    pubsub->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    return pubsub;
}

void kivo_pubsub_free(KivoPubSub* pubsub) {
    kivo_check(pubsub);
    // The list is read without the lock, so no other thread may still be using the channel here.
    kivo_check(pubsub->items == nullptr);
    kivo_mutex_free(pubsub->mutex);
    kivo_free(pubsub);
}

KivoPubSubSubscription* kivo_pubsub_subscribe(KivoPubSub* pubsub, KivoPubSubCallback callback, void* callback_context) {
    kivo_check(pubsub);
    kivo_check(callback);
    auto* subscription = new(kivo_malloc(sizeof(KivoPubSubSubscription))) KivoPubSubSubscription();
    subscription->callback = callback;
    subscription->callback_context = callback_context;
    ChannelLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void kivo_pubsub_unsubscribe(KivoPubSub* pubsub, KivoPubSubSubscription* subscription) {
    kivo_check(pubsub);
    kivo_check(subscription);
    {
        ChannelLock lock(pubsub);
        // Walks the links rather than the nodes, so removing the first node rewrites items and
        // removing a later one rewrites its predecessor's next, with the same code.
        KivoPubSubSubscription** at = &pubsub->items;
        while(*at && *at != subscription) at = &(*at)->next;
        kivo_check(*at); // not on this channel, or already removed
        *at = subscription->next;
    }
    // By now the node was unlinked under the lock, so no publish can still be walking through it.
    kivo_free(subscription);
}

void kivo_pubsub_publish(KivoPubSub* pubsub, void* message) {
    kivo_check(pubsub);
    ChannelLock lock(pubsub);
    for(KivoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
}

} // extern "C"
