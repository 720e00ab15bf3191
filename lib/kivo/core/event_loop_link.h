#pragma once
/* The link every subscribable object embeds so that an event loop can wait
 * on it. Objects call kivo_event_loop_link_notify after every change. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoEventLoopEventIn = 0x00000001U,
    KivoEventLoopEventOut = 0x00000002U,
    KivoEventLoopEventMask = 0x00000003U,
    KivoEventLoopEventFlagEdge = 0x00000004U,
    KivoEventLoopEventFlagOnce = 0x00000008U,
    KivoEventLoopEventFlagMask = 0xFFFFFFFCU,
    KivoEventLoopEventReserved = 0xFFFFFFFFU,
} KivoEventLoopEvent;

typedef struct KivoEventLoopItem KivoEventLoopItem;

typedef struct {
    KivoEventLoopItem* item_in;
    KivoEventLoopItem* item_out;
} KivoEventLoopLink;

typedef KivoEventLoopLink* (*KivoEventLoopContractGetLink)(void* object);
typedef bool (*KivoEventLoopContractGetLevel)(void* object, KivoEventLoopEvent event);

typedef struct {
    KivoEventLoopContractGetLink get_link;
    KivoEventLoopContractGetLevel get_level;
} KivoEventLoopContract;

/* Any thread or interrupt. */
void kivo_event_loop_link_notify(KivoEventLoopLink* link, KivoEventLoopEvent event);

#ifdef __cplusplus
}
#endif
