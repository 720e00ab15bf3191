// The toolkit's global lock in the host build: a recursive host mutex. On
// the board the toolkit's OS glue defines these hooks over the runtime.
#include <mutex>

#include "lv_internal.hpp"

namespace {

std::recursive_mutex & host_lock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

extern const lv_compat_lock_hooks_t lv_compat_os_lock_hooks = {
    [](void *) { host_lock().lock(); },
    [](void *) { return host_lock().try_lock(); },
    [](void *) { host_lock().unlock(); },
    nullptr,
};
