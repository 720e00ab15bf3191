/*
 * Runs one application thread at a time and keeps the bookkeeping for it in the loader's own
 * thread. Callers build a message on their stack, queue it and block on an API lock, while the
 * event loop picks the handler by message type and then releases them. The shared state is
 * app.thread: null means free, the marker means locked without an application, and other values
 * are the application's thread. An ending application reports back with a message of its own, and
 * its handler joins and frees the thread. Hooks and autorun run before the loop does, so they
 * bypass the queue.
 */
#include "loader_i.h"

#include <cstdarg>
#include <cstring>

#define TAG "Loader"

#define LOADER_HOOK_THREAD_NAME "Hook thread"
#define LOADER_HOOK_STACK_SIZE 2048

namespace {

/* Stands in for a thread while the loader is locked without an application. */
KivoThread* const loader_lock_marker = reinterpret_cast<KivoThread*>(static_cast<uintptr_t>(1));

// True for a real application and for the marker alike, so a plain lock refuses a start just as a
// running application does.
bool loader_locked(const Loader* loader) {
    return loader->app.thread != nullptr;
}

// The marker is not an object that can be dereferenced. Code that passes app.thread to a thread
// function has to make this test first; loader_locked is not enough.
bool loader_app_running(const Loader* loader) {
    return loader->app.thread != nullptr && loader->app.thread != loader_lock_marker;
}

// The event lives on this stack, so a subscriber that needs it later has to copy it.
void loader_publish(Loader* loader, LoaderEventType type) {
    LoaderEvent event = {static_cast<uint8_t>(type)};
    kivo_pubsub_publish(loader->pubsub, &event);
}

/* Sends a message and, when it has a result, waits until it is handled. */
void loader_send(Loader* loader, LoaderMessage* message, bool wait) {
    // The lock has to be in the message before it is queued: the queue takes a copy, and the
    // loader thread unlocks through that copy.
    if(wait) message->api_lock = api_lock_alloc_locked();
    // The queue has one slot, so a second sender blocks here until the loader thread has taken the
    // first message.
    kivo_check(kivo_message_queue_put(loader->queue, message, KivoWaitForever) == KivoStatusOk);
    if(wait) api_lock_wait_unlock_and_free(message->api_lock);
}

// Declared separately to carry the printf attribute: the format is argument 3 and its values start
// at argument 4, which lets the compiler check each call.
LoaderStatus loader_status(LoaderStatus status, KivoString* error_message, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Passes the status through, so a caller can report and return in one expression. Without an
// error_message the text is never formatted, and a failure is logged by its number alone.
LoaderStatus loader_status(LoaderStatus status, KivoString* error_message, const char* format, ...) {
    if(error_message) {
        va_list args;
        va_start(args, format);
        kivo_string_vprintf(error_message, format, args);
        va_end(args);
    }
    if(status != LoaderStatusOk) {
        if(error_message) {
            KIVO_LOG_E(TAG, "Status [%d]: %s", status, kivo_string_get_cstr(error_message));
        } else {
            KIVO_LOG_E(TAG, "Status [%d]", status);
        }
    }
    return status;
}

// Exact, case-sensitive match; the first hit wins. Both keys of a row are tried before the next
// row, so an appid in an earlier table beats an equal name in a later one. The result points into
// the table and is not a copy.
const OrvanInternalApplication* loader_find_application(const Loader* loader, const char* name) {
    for(const LoaderAppTable& table : loader->config.tables) {
        for(size_t i = 0; i < table.count; i++) {
            const OrvanInternalApplication* row = &table.apps[i];
            if(strcmp(name, row->name) == 0 || strcmp(name, row->appid) == 0) return row;
        }
    }
    return nullptr;
}

/* Runs in the thread scrubber: hands the end over to the loader thread. */
void loader_thread_state_callback(KivoThread* thread, KivoThreadState state, void* context) {
    KIVO_UNUSED(thread);
    // Earlier states arrive here too, and just the final one may queue a message, since the
    // handler joins and frees the thread.
    if(state != KivoThreadStateStopped) return;
    auto* loader = static_cast<Loader*>(context);
    // Zeroed, so api_lock stays empty and loader_queue_callback has nobody to release.
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    loader_send(loader, &message, false);
}

// Runs in the loader thread, either for a Start message or directly for autorun. Both refusals
// come before anything is published or allocated, so they leave nothing to undo.
LoaderStatus loader_start_internal(Loader* loader, const char* name, const char* args, KivoString* error_message) {
    if(loader_locked(loader)) {
        // The marker has no name to ask for, so a plain lock is reported with an empty name
        // between the quotes.
        const char* running = loader_app_running(loader)
                                  ? kivo_thread_get_name(kivo_thread_get_id(loader->app.thread))
                                  : "";
        return loader_status(
            LoaderStatusErrorAppStarted,
            error_message,
            "Loader is locked, please close the \"%s\" first",
            running ? running : "");
    }

    const OrvanInternalApplication* row = loader_find_application(loader, name);
    if(!row) {
        return loader_status(LoaderStatusErrorUnknownApp, error_message, "Application \"%s\" not found", name);
    }

    KIVO_LOG_I(TAG, "Starting %s", row->name);
    // Sent once the application is known to exist and before its arguments and thread are
    // allocated.
    loader_publish(loader, LoaderEventTypeApplicationBeforeLoad);

    // The previous application's arguments must have been freed by loader_handle_app_closed;
    // overwriting the pointer would leak them.
    kivo_check(loader->app.args == nullptr);
    // Copied because the caller's string need not outlive its call, while the application reads
    // its arguments for as long as it runs. An empty string reaches the application as null.
    if(args && args[0] != '\0') loader->app.args = kivo_string_alloc_set_str(args);

    KivoThread* thread = kivo_thread_alloc_ex(
        row->name,
        static_cast<uint32_t>(row->stack_size),
        row->app,
        loader->app.args ? const_cast<char*>(kivo_string_get_cstr(loader->app.args)) : nullptr);
    kivo_thread_set_appid(thread, row->appid);

    if(kivo_thread_get_heap_track_mode() != KivoHalMemoryHeapTrackModeNone) {
        kivo_thread_enable_heap_trace(thread);
    } else {
        kivo_thread_disable_heap_trace(thread);
    }

    // The flag records whether this start took insomnia, so that closing the application gives
    // back exactly what was taken.
    if(row->flags & OrvanInternalApplicationFlagInsomniaSafe) {
        loader->app.insomniac = false;
    } else {
        if(loader->config.insomnia_enter) loader->config.insomnia_enter();
        loader->app.insomniac = true;
    }

    loader->app.thread = thread;
    // Set before the start: an application that returns at once would otherwise end unnoticed, and
    // the loader would stay locked.
    kivo_thread_set_state_callback(thread, loader_thread_state_callback);
    kivo_thread_set_state_context(thread, loader);
    kivo_thread_start(thread);
    return loader_status(LoaderStatusOk, error_message, "App started");
}

/* ---- message handlers, in the loader thread ---- */

void loader_handle_start(Loader* loader, LoaderMessage* message) {
    LoaderStatus status = loader_start_internal(
        loader, message->start.name, message->start.args, message->start.error_message);
    if(message->status_value) message->status_value->value = status;
}

// Ok means that the signal was accepted. The loader stays locked until the AppClosed message is
// handled, so a start right after a successful stop can still answer LoaderStatusErrorAppStarted.
void loader_handle_stop(Loader* loader, LoaderMessage* message) {
    LoaderStatus status;
    if(!loader_locked(loader)) {
        status = LoaderStatusErrorAppNotRunning;
    } else if(!loader_app_running(loader)) {
        // Locked without an application: there is nothing to ask.
        status = LoaderStatusErrorAppNotRunning;
    } else if(kivo_thread_signal(loader->app.thread, KivoSignalExit, nullptr)) {
        status = LoaderStatusOk;
    } else {
        status = LoaderStatusErrorNoSignalHandler;
    }
    message->status_value->value = status;
}

void loader_handle_app_closed(Loader* loader, LoaderMessage* message) {
    KIVO_UNUSED(message);
    kivo_check(loader_app_running(loader));
    KivoThread* thread = loader->app.thread;
    // Joined first, because the thread may use its arguments until it has ended, and its return
    // code is final after that.
    kivo_thread_join(thread);
    KIVO_LOG_I(TAG, "App returned: %li", static_cast<long>(kivo_thread_get_return_code(thread)));
    if(loader->app.args) {
        kivo_string_free(loader->app.args);
        loader->app.args = nullptr;
    }
    if(loader->app.insomniac) {
        if(loader->config.insomnia_exit) loader->config.insomnia_exit();
        loader->app.insomniac = false;
    }
    kivo_thread_free(thread);
    loader->app.thread = nullptr;
    KIVO_LOG_I(TAG, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // By now the thread and its arguments are freed and the loader is unlocked.
    loader_publish(loader, LoaderEventTypeApplicationStopped);
}

// Never waits for the loader to become free: false means that an application runs or that somebody
// else holds the lock.
void loader_handle_lock(Loader* loader, LoaderMessage* message) {
    bool locked = !loader_locked(loader);
    if(locked) loader->app.thread = loader_lock_marker;
    message->bool_value->value = locked;
}

void loader_handle_unlock(Loader* loader, LoaderMessage* message) {
    KIVO_UNUSED(message);
    // An unlock without a lock stops here; otherwise it could drop the pointer to a running
    // application's thread.
    kivo_check(loader->app.thread == loader_lock_marker);
    loader->app.thread = nullptr;
}

void loader_handle_is_locked(Loader* loader, LoaderMessage* message) {
    message->bool_value->value = loader_locked(loader);
}

// The name is copied in the loader thread, where the application cannot be reclaimed halfway
// through. When none runs, the caller's string is left as it was.
void loader_handle_get_application_name(Loader* loader, LoaderMessage* message) {
    bool running = loader_app_running(loader);
    if(running) {
        kivo_string_set_str(
            message->application_name, kivo_thread_get_name(kivo_thread_get_id(loader->app.thread)));
    }
    message->bool_value->value = running;
}

// False covers both no application and an application that did not accept the signal; the sender
// cannot tell them apart.
void loader_handle_send_custom_signal(Loader* loader, LoaderMessage* message) {
    bool answer = false;
    if(loader_app_running(loader)) {
        answer = kivo_thread_signal(loader->app.thread, message->custom_signal.signal, message->custom_signal.arg);
    }
    message->bool_value->value = answer;
}

typedef void (*LoaderMessageHandler)(Loader* loader, LoaderMessage* message);

// Indexed by LoaderMessageType, so the order must follow the enum. A handler left out at the end
// would be a null entry, not a compile error.
constexpr LoaderMessageHandler loader_message_handlers[LoaderMessageTypeMax] = {
    loader_handle_start,
    loader_handle_stop,
    loader_handle_app_closed,
    loader_handle_lock,
    loader_handle_unlock,
    loader_handle_is_locked,
    loader_handle_get_application_name,
    loader_handle_send_custom_signal,
};

// Takes one message per call without waiting, since the loop calls it when one is there. Unlocking
// comes last: the results live on the blocked caller's stack and are gone once it continues.
void loader_queue_callback(void* object, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    kivo_check(message.type < LoaderMessageTypeMax);
    loader_message_handlers[message.type](loader, &message);
    if(message.api_lock) api_lock_unlock(message.api_lock);
}

/* ---- start hooks ---- */

int32_t loader_hook_body(void* context) {
    auto hook = reinterpret_cast<OrvanInternalOnStartHook>(context);
    hook();
    return 0;
}

// Nobody joins a hook thread, so its own end frees it.
void loader_hook_state_callback(KivoThread* thread, KivoThreadState state, void* context) {
    KIVO_UNUSED(context);
    if(state == KivoThreadStateStopped) kivo_thread_free(thread);
}

} // namespace

extern "C" {

// The config is copied, but its tables, hooks and names are only pointed to and must outlive the
// loader.
Loader* loader_alloc_ex(const LoaderConfig* config) {
    kivo_check(config);
    auto* loader = static_cast<Loader*>(kivo_malloc(sizeof(Loader)));
    loader->config = *config;
    loader->event_loop = kivo_event_loop_alloc();
    loader->queue = kivo_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = kivo_pubsub_alloc();
    kivo_event_loop_subscribe_message_queue(
        loader->event_loop, loader->queue, KivoEventLoopEventIn, loader_queue_callback, loader);
    kivo_record_create(RECORD_LOADER, loader);
    return loader;
}

void loader_free(Loader* loader) {
    kivo_check(loader);
    kivo_check(!loader_locked(loader));
    // The record goes first, so that nobody can open a loader that is being taken apart.
    kivo_check(kivo_record_destroy(RECORD_LOADER));
    kivo_event_loop_unsubscribe(loader->event_loop, loader->queue);
    kivo_event_loop_free(loader->event_loop);
    kivo_message_queue_free(loader->queue);
    kivo_pubsub_free(loader->pubsub);
    kivo_free(loader);
}

void loader_do_on_start(Loader* loader) {
    KIVO_LOG_I(TAG, "Executing %d system start hooks", static_cast<int>(loader->config.hook_count));
    for(size_t i = 0; i < loader->config.hook_count; i++) {
        // The hook itself travels as the thread's context and is turned back into a function in
        // loader_hook_body.
        KivoThread* thread = kivo_thread_alloc_ex(
            LOADER_HOOK_THREAD_NAME,
            LOADER_HOOK_STACK_SIZE,
            loader_hook_body,
            reinterpret_cast<void*>(loader->config.hooks[i]));
        kivo_thread_set_state_callback(thread, loader_hook_state_callback);
        kivo_thread_start(thread);
    }
}

// Calls loader_start_internal directly: loader_start would wait for a loop that this same thread
// has yet to run. A failure is just logged.
void loader_do_autorun(Loader* loader) {
    const char* name = loader->config.autorun_app_name;
    if(!name || name[0] == '\0') return;
    KIVO_LOG_I(TAG, "Starting autorun app: %s", name);
    loader_start_internal(loader, name, nullptr, nullptr);
}

// The strings and the result are borrowed, not copied, which works because the caller stays
// blocked until the handler is done with them.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, KivoString* error_message) {
    kivo_check(loader);
    kivo_check(name);
    LoaderMessageLoaderStatusResult result = {};
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    message.start.name = name;
    message.start.args = args;
    message.start.error_message = error_message;
    message.status_value = &result;
    loader_send(loader, &message, true);
    return result.value;
}

LoaderStatus loader_stop(Loader* loader) {
    kivo_check(loader);
    LoaderMessageLoaderStatusResult result = {};
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &result;
    loader_send(loader, &message, true);
    return result.value;
}

static bool loader_bool_call(Loader* loader, LoaderMessage* message) {
    kivo_check(loader);
    LoaderMessageBoolResult result = {};
    message->bool_value = &result;
    loader_send(loader, message, true);
    return result.value;
}

bool loader_is_locked(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeIsLocked;
    return loader_bool_call(loader, &message);
}

bool loader_lock(Loader* loader) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeLock;
    return loader_bool_call(loader, &message);
}

// Waits although there is no result, so the loader is free again when this returns.
void loader_unlock(Loader* loader) {
    kivo_check(loader);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeUnlock;
    loader_send(loader, &message, true);
}

bool loader_get_application_name(Loader* loader, KivoString* name) {
    kivo_check(name);
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    return loader_bool_call(loader, &message);
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal.signal = signal;
    message.custom_signal.arg = arg;
    return loader_bool_call(loader, &message);
}

// Needs no message: the pointer is set once in loader_alloc_ex and stays the same until
// loader_free.
KivoPubSub* loader_get_pubsub(Loader* loader) {
    kivo_check(loader);
    return loader->pubsub;
}

} // extern "C"
