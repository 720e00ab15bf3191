/*
 * Wraps a kernel byte ring so that threads can block on it and an event loop can watch it. Sending
 * stores bytes and reports In once enough are waiting; receiving removes bytes and reports Out
 * because room has appeared. The contract gives a loop the link and the current level for each
 * direction.
 */
#include "stream_buffer.h"

#include "check.h"
#include "event_loop_link_i.h"
#include "kernel.h"
#include "memmgr.h"
#include "port.h"

struct KivoStreamBuffer {
    KivoPortStreamBuffer* buffer;
    KivoEventLoopLink link;
    size_t trigger_level;
};

namespace {

KivoEventLoopLink* get_link(void* object) {
    return &static_cast<KivoStreamBuffer*>(object)->link;
}

bool get_level(void* object, KivoEventLoopEvent event) {
    auto* buf = static_cast<KivoStreamBuffer*>(object);
    if(event == KivoEventLoopEventIn) return kivo_stream_buffer_bytes_available(buf) > 0;
    if(event == KivoEventLoopEventOut) return kivo_stream_buffer_spaces_available(buf) > 0;
    kivo_crash("Unsupported event");
}

} // namespace

extern "C" {

const KivoEventLoopContract kivo_stream_buffer_contract = {get_link, get_level};

KivoStreamBuffer* kivo_stream_buffer_alloc(size_t size, size_t trigger_level) {
    // The upper limit keeps the sum of object, ring and spare byte below from wrapping round to a
    // tiny allocation.
    kivo_check(size > 0 && size < SIZE_MAX - sizeof(KivoStreamBuffer) - 1);
    // The one place the level is clamped: the kernel's reader wake and the
    // loop's notification below use the same value.
    if(trigger_level < 1) trigger_level = 1;
    // With a size of 16, a requested level of 0 becomes 1 and one of 40 becomes 16, a level the
    // ring can actually reach.
    if(trigger_level > size) trigger_level = size;
    // One firmware heap block holds the object and its ring (one spare byte).
    auto* buf = static_cast<KivoStreamBuffer*>(kivo_malloc(sizeof(KivoStreamBuffer) + size + 1));
    // The address buf + 1 is the first byte after the object, so the ring shares its block and
    // kivo_free(buf) releases both.
    buf->buffer = kivo_port_stream_buffer_create(size, trigger_level, buf + 1);
    kivo_check(buf->buffer);
    buf->trigger_level = trigger_level;
    return buf;
}

void kivo_stream_buffer_free(KivoStreamBuffer* buf) {
    kivo_check(buf);
    kivo_check(buf->link.item_in == nullptr && buf->link.item_out == nullptr);
    kivo_port_stream_buffer_delete(buf->buffer);
    kivo_free(buf);
}

size_t kivo_stream_buffer_send(KivoStreamBuffer* buf, const void* data, size_t length, uint32_t timeout) {
    kivo_check(buf);
    // An interrupt cannot wait, so it stores what fits now and may get a short count or 0.
    if(kivo_kernel_is_irq()) timeout = 0;
    size_t written = kivo_port_stream_buffer_send(buf->buffer, data, length, timeout);
    // With a trigger level of 8, a send that brings the store to 5 bytes stays silent, and one
    // that brings it to 9 notifies.
    if(written && kivo_port_stream_buffer_bytes_available(buf->buffer) >= buf->trigger_level) {
        kivo_event_loop_link_notify(&buf->link, KivoEventLoopEventIn);
    }
    return written;
}

size_t kivo_stream_buffer_receive(KivoStreamBuffer* buf, void* data, size_t length, uint32_t timeout) {
    kivo_check(buf);
    if(kivo_kernel_is_irq()) timeout = 0;
    size_t read = kivo_port_stream_buffer_receive(buf->buffer, data, length, timeout);
    if(read) kivo_event_loop_link_notify(&buf->link, KivoEventLoopEventOut);
    return read;
}

size_t kivo_stream_buffer_bytes_available(KivoStreamBuffer* buf) {
    kivo_check(buf);
    return kivo_port_stream_buffer_bytes_available(buf->buffer);
}

size_t kivo_stream_buffer_spaces_available(KivoStreamBuffer* buf) {
    kivo_check(buf);
    return kivo_port_stream_buffer_spaces_available(buf->buffer);
}

} // extern "C"
