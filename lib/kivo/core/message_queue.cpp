/*
 * Puts a thin layer over the port's queue, which does the storing and waiting, and ties it to
 * event loops. A successful put announces input and a successful get or reset announces space
 * through the queue's link. An event loop reaches the link and the current level through the
 * contract, without knowing the type. In interrupt context or with interrupts masked, put and get
 * work only with a zero timeout.
 */
#include "message_queue.h"

#include "check.h"
#include "event_loop_link_i.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoMessageQueue {
    KivoPortQueue* queue;
    KivoEventLoopLink link;
    uint32_t msg_count;
    uint32_t msg_size;
};

namespace {

KivoEventLoopLink* get_link(void* object) {
    return &static_cast<KivoMessageQueue*>(object)->link;
}

// Input is ready while at least one message waits, output while at least one slot is free; a
// partly filled queue is ready for both.
bool get_level(void* object, KivoEventLoopEvent event) {
    auto* queue = static_cast<KivoMessageQueue*>(object);
    if(event == KivoEventLoopEventIn) return kivo_message_queue_get_count(queue) > 0;
    if(event == KivoEventLoopEventOut) return kivo_message_queue_get_space(queue) > 0;
    kivo_crash("Unsupported event");
}

} // namespace

extern "C" {

const KivoEventLoopContract kivo_message_queue_contract = {get_link, get_level};

KivoMessageQueue* kivo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size) {
    kivo_check(!kivo_kernel_is_irq_or_masked());
    kivo_check(msg_count > 0 && msg_size > 0);
    // One firmware heap block holds the object and its items, so a leaked
    // queue shows in the heap figures.
    size_t storage = static_cast<size_t>(msg_count) * msg_size;
    // Catches a product that wrapped: with a 32-bit size_t, 65536 messages of 65536 bytes give 0,
    // and 0 / 65536 is not 65536.
    kivo_check(storage / msg_count == msg_size);
    // The memory arrives zeroed, so the link starts with no subscribers, as the check in
    // kivo_message_queue_free expects.
    auto* queue = static_cast<KivoMessageQueue*>(kivo_malloc(sizeof(KivoMessageQueue) + storage));
    // The items start right behind the object: 4 messages of 12 bytes take the 48 bytes after it.
    queue->queue = kivo_port_queue_create(msg_count, msg_size, queue + 1);
    kivo_check(queue->queue);
    queue->msg_count = msg_count;
    queue->msg_size = msg_size;
    return queue;
}

void kivo_message_queue_free(KivoMessageQueue* queue) {
    kivo_check(queue);
    kivo_check(!kivo_kernel_is_irq_or_masked());
    // Unsubscribe from every event loop first.
    kivo_check(queue->link.item_in == nullptr && queue->link.item_out == nullptr);
    // The port queue goes first, because its items live in the block freed next.
    kivo_port_queue_delete(queue->queue);
    kivo_free(queue);
}

KivoStatus kivo_message_queue_put(KivoMessageQueue* queue, const void* msg, uint32_t timeout) {
    kivo_check(queue);
    if(!msg) return KivoStatusErrorParameter;
    if(kivo_kernel_is_irq_or_masked()) {
        if(timeout != 0) return KivoStatusErrorParameter;
        if(!kivo_port_queue_send(queue->queue, msg, 0)) return KivoStatusErrorResource;
    } else if(!kivo_port_queue_send(queue->queue, msg, timeout)) {
        // A full queue is a resource error if the caller would not wait, and a timeout if it
        // waited in vain.
        return timeout == 0 ? KivoStatusErrorResource : KivoStatusErrorTimeout;
    }
    // Sent only once the message is stored, so a loop that then asks for the level can find it.
    kivo_event_loop_link_notify(&queue->link, KivoEventLoopEventIn);
    return KivoStatusOk;
}

KivoStatus kivo_message_queue_get(KivoMessageQueue* queue, void* msg_out, uint32_t timeout) {
    kivo_check(queue);
    if(!msg_out) return KivoStatusErrorParameter;
    if(kivo_kernel_is_irq_or_masked()) {
        if(timeout != 0) return KivoStatusErrorParameter;
        if(!kivo_port_queue_receive(queue->queue, msg_out, 0)) return KivoStatusErrorResource;
    } else if(!kivo_port_queue_receive(queue->queue, msg_out, timeout)) {
        return timeout == 0 ? KivoStatusErrorResource : KivoStatusErrorTimeout;
    }
    kivo_event_loop_link_notify(&queue->link, KivoEventLoopEventOut);
    return KivoStatusOk;
}

uint32_t kivo_message_queue_get_capacity(KivoMessageQueue* queue) {
    kivo_check(queue);
    return queue->msg_count;
}

uint32_t kivo_message_queue_get_message_size(KivoMessageQueue* queue) {
    kivo_check(queue);
    return queue->msg_size;
}

uint32_t kivo_message_queue_get_count(KivoMessageQueue* queue) {
    kivo_check(queue);
    return kivo_port_queue_count(queue->queue);
}

uint32_t kivo_message_queue_get_space(KivoMessageQueue* queue) {
    kivo_check(queue);
    return kivo_port_queue_space(queue->queue);
}

KivoStatus kivo_message_queue_reset(KivoMessageQueue* queue) {
    kivo_check(queue);
    if(kivo_kernel_is_irq_or_masked()) return KivoStatusErrorISR;
    kivo_port_queue_reset(queue->queue);
    // Emptying the queue only makes room, so just the output side is told.
    kivo_event_loop_link_notify(&queue->link, KivoEventLoopEventOut);
    return KivoStatusOk;
}

} // extern "C"
