#include "event_loop_link.h"

#include "check.h"

/* Placeholder until the event loop lands: no loop can subscribe yet, so no
 * link has an item to wake. */
extern "C" void kivo_event_loop_link_notify(KivoEventLoopLink* link, KivoEventLoopEvent event) {
    kivo_check(link);
    kivo_check(event & KivoEventLoopEventMask);
    kivo_check(link->item_in == nullptr && link->item_out == nullptr);
}
