#include "record.h"

#include "check.h"
#include "event_flag.h"
#include "memmgr.h"
#include "mutex.h"

#include <string.h>

#define RECORD_FLAG_READY (1U << 0)

namespace {

struct KivoRecordData {
    const char* name; // the caller's constant text, not a copy
    KivoEventFlag* flags;
    void* data;
    size_t holders_count;
    KivoRecordData* next;
};

struct KivoRecord {
    KivoMutex* mutex;
    KivoRecordData* records;
};

KivoRecord* g_record = nullptr;

void lock() {
    kivo_check(g_record);
    kivo_check(kivo_mutex_acquire(g_record->mutex, KivoWaitForever) == KivoStatusOk);
}

void unlock() {
    kivo_check(kivo_mutex_release(g_record->mutex) == KivoStatusOk);
}

KivoRecordData* find(const char* name) {
    for(KivoRecordData* record = g_record->records; record; record = record->next)
        if(strcmp(record->name, name) == 0) return record;
    return nullptr;
}

KivoRecordData* find_or_make(const char* name) {
    KivoRecordData* record = find(name);
    if(record) return record;
    record = static_cast<KivoRecordData*>(kivo_malloc(sizeof(KivoRecordData)));
    record->name = name;
    record->flags = kivo_event_flag_alloc();
    record->next = g_record->records;
    g_record->records = record;
    return record;
}

} // namespace

extern "C" {

void kivo_record_init(void) {
    kivo_check(g_record == nullptr);
    g_record = static_cast<KivoRecord*>(kivo_malloc(sizeof(KivoRecord)));
    g_record->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
}

void kivo_record_create(const char* name, void* data) {
    kivo_check(name);
    lock();
    KivoRecordData* record = find_or_make(name);
    kivo_check(record->data == nullptr);
    record->data = data;
    kivo_event_flag_set(record->flags, RECORD_FLAG_READY);
    unlock();
}

void* kivo_record_open_timeout(const char* name, uint32_t timeout) {
    kivo_check(name);
    lock();
    KivoRecordData* record = find_or_make(name);
    record->holders_count++;
    KivoEventFlag* flags = record->flags;
    unlock();
    // The wait happens outside the registry lock; the holder count keeps the
    // entry alive meanwhile.
    uint32_t seen = kivo_event_flag_wait(flags, RECORD_FLAG_READY, KivoFlagWaitAny | KivoFlagNoClear, timeout);
    kivo_check(seen == RECORD_FLAG_READY || timeout != KivoWaitForever);
    lock();
    void* data = record->data;
    // A record may carry no data (a service that only announces it is up):
    // whether it is there is the ready flag's answer, not the pointer's.
    if(!(kivo_event_flag_get(record->flags) & RECORD_FLAG_READY)) {
        // Not there in time: undo the open, and drop an entry nobody else waits on.
        record->holders_count--;
        if(record->holders_count == 0) {
            for(KivoRecordData** link = &g_record->records; *link; link = &(*link)->next) {
                if(*link == record) {
                    *link = record->next;
                    break;
                }
            }
            kivo_event_flag_free(record->flags);
            kivo_free(record);
        }
    }
    unlock();
    return data;
}

void* kivo_record_open(const char* name) {
    return kivo_record_open_timeout(name, KivoWaitForever);
}

void kivo_record_close(const char* name) {
    kivo_check(name);
    lock();
    KivoRecordData* record = find(name);
    kivo_check(record);
    // Closing more often than opened is a programming error, not a wrap.
    kivo_check(record->holders_count > 0);
    record->holders_count--;
    unlock();
}

bool kivo_record_destroy(const char* name) {
    kivo_check(name);
    lock();
    KivoRecordData* record = find(name);
    kivo_check(record);
    if(record->holders_count) {
        unlock();
        return false;
    }
    for(KivoRecordData** link = &g_record->records; *link; link = &(*link)->next) {
        if(*link == record) {
            *link = record->next;
            break;
        }
    }
    kivo_event_flag_free(record->flags);
    kivo_free(record);
    unlock();
    return true;
}

bool kivo_record_exists(const char* name) {
    kivo_check(name);
    lock();
    KivoRecordData* record = find(name);
    bool exists = record && (kivo_event_flag_get(record->flags) & RECORD_FLAG_READY);
    unlock();
    return exists;
}

} // extern "C"
