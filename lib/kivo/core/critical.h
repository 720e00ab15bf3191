#pragma once
/* Critical sections: nestable; usable from threads, interrupts and before the
 * scheduler runs. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __KivoCriticalInfo;

__KivoCriticalInfo kivo_critical_enter(void);
void kivo_critical_exit(__KivoCriticalInfo info);

#define KIVO_CRITICAL_ENTER() __KivoCriticalInfo __kivo_critical_info = kivo_critical_enter()
#define KIVO_CRITICAL_EXIT() kivo_critical_exit(__kivo_critical_info)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Scoped critical section for the runtime's C++ implementations. */
class KivoCriticalSection {
public:
    KivoCriticalSection()
        : info_(kivo_critical_enter()) {
    }
    ~KivoCriticalSection() {
        kivo_critical_exit(info_);
    }
    KivoCriticalSection(const KivoCriticalSection&) = delete;
    KivoCriticalSection& operator=(const KivoCriticalSection&) = delete;

private:
    __KivoCriticalInfo info_;
};
#endif
