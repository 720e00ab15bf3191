/* The command registry: a name-ordered table of commands under a recursive
 * mutex, shared by every shell and by the hooks that fill it. */
#include "cli.h"

#include <core/check.h>
#include <core/kivo_stdio.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/thread.h>

#include <string.h>

// Keeps commands in one array sorted by name, finds them by binary search, and runs them in the
// calling thread or in a new one. Adding, deleting and looking up take the registry's mutex
// themselves; walking the list needs cli_registry_lock held by the caller. A lookup hands out a
// copy of the command record, so running a command needs no lock and the table may change
// meanwhile. An entry owns its name string, while the context pointer stays the registering code's
// property.
struct CliRegistryEntry {
    KivoString* name;
    CliRegistryCommand command;
};

// The first count entries are in strcmp order without duplicate names, and the rest up to capacity
// is spare room. The binary search depends on that order.
struct CliRegistryCommands {
    CliRegistryEntry* entries;
    size_t count;
    size_t capacity;
};

// The mutex guards the whole table, including the name strings the entries point to.
struct CliRegistry {
    CliRegistryCommands commands;
    KivoMutex* mutex;
};

namespace {

/* Index of the first entry not ordered before `name`. */
size_t cli_registry_lower_bound(const CliRegistryCommands* commands, const char* name, bool* found) {
    // With "audio", "display" and "free" in the table, a search for "echo" tries index 1, moves
    // low to 2, then tries index 2 and sets high to 2. The result is 2 with found false, which is
    // also where "echo" would be inserted. An empty table gives 0.
    size_t low = 0;
    size_t high = commands->count;
    while(low < high) {
        size_t mid = (low + high) / 2;
        if(strcmp(kivo_string_get_cstr(commands->entries[mid].name), name) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    *found = low < commands->count && strcmp(kivo_string_get_cstr(commands->entries[low].name), name) == 0;
    return low;
}

// Lives on the stack of cli_registry_run_command, which joins the thread before returning, so the
// pointers stay valid for the whole run.
struct CliCommandThreadContext {
    PipeSide* pipe;
    const CliRegistryCommand* command;
    KivoString* args;
};

// Body of a command's own thread. Standard input and output are attached from inside it because
// they are set per thread, and the flush pushes out buffered text before the thread ends.
int32_t cli_registry_command_thread(void* context) {
    auto* run = static_cast<CliCommandThreadContext*>(context);
    if(!(run->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command->execute_callback(run->pipe, run->args, run->command->context);
    kivo_fflush_stdout();
    return 0;
}

} // namespace

extern "C" {

CliRegistry* cli_registry_alloc(void) {
    auto* registry = static_cast<CliRegistry*>(kivo_malloc(sizeof(CliRegistry)));
    // Recursive, so a thread that holds cli_registry_lock can still call the functions that lock
    // again.
    registry->mutex = kivo_mutex_alloc(KivoMutexTypeRecursive);
    return registry;
}

// Takes no lock, so no other thread may still be using the registry. Names are freed before the
// array that holds their pointers.
void cli_registry_free(CliRegistry* registry) {
    kivo_check(registry);
    for(size_t i = 0; i < registry->commands.count; i++) kivo_string_free(registry->commands.entries[i].name);
    if(registry->commands.entries) kivo_free(registry->commands.entries);
    kivo_mutex_free(registry->mutex);
    kivo_free(registry);
}

void cli_registry_lock(CliRegistry* registry) {
    kivo_check(registry);
    kivo_check(kivo_mutex_acquire(registry->mutex, KivoWaitForever) == KivoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    kivo_check(registry);
    kivo_check(kivo_mutex_release(registry->mutex) == KivoStatusOk);
}

void cli_registry_add_command(
    CliRegistry* registry,
    const char* name,
    uint8_t flags,
    CliCommandExecuteCallback callback,
    void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

// Adds a command, or replaces the record of an existing one with the same name, keeping its
// position and name string.
void cli_registry_add_command_ex(
    CliRegistry* registry,
    const char* name,
    uint8_t flags,
    CliCommandExecuteCallback callback,
    void* context,
    size_t stack_depth) {
    kivo_check(registry);
    kivo_check(name);
    kivo_check(callback);
    // A command in the shell's thread uses the input and output that thread already has, so asking
    // not to attach them makes no sense there.
    kivo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    // The shell takes the command name up to the first space, so a name containing one could not
    // be typed.
    kivo_check(strchr(name, ' ') == nullptr);

    CliRegistryCommand command = {context, callback, flags, stack_depth};
    cli_registry_lock(registry);
    CliRegistryCommands* commands = &registry->commands;
    bool found = false;
    size_t index = cli_registry_lower_bound(commands, name, &found);
    if(found) {
        commands->entries[index].command = command;
    } else {
        if(commands->count == commands->capacity) {
            // Room grows from 0 to 16, then 32, 64 and so on. This may move the array, which is
            // why pointers into it are valid only under the lock.
            commands->capacity = commands->capacity ? commands->capacity * 2 : 16;
            commands->entries = static_cast<CliRegistryEntry*>(
                kivo_realloc(commands->entries, commands->capacity * sizeof(CliRegistryEntry)));
        }
        // Opens a gap that keeps the order: with 3 entries and index 1, the last two move up one
        // place. The regions overlap, hence memmove.
        memmove(
            &commands->entries[index + 1],
            &commands->entries[index],
            (commands->count - index) * sizeof(CliRegistryEntry));
        // The entry gets its own copy of the name, so the caller's text need not outlive the call.
        commands->entries[index] = {kivo_string_alloc_set_str(name), command};
        commands->count++;
    }
    cli_registry_unlock(registry);
}

// Unlike adding, deletion first normalises the name: outer whitespace is trimmed and inner spaces
// become underscores, so "free blocks" removes "free_blocks". An unknown name changes nothing.
void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    kivo_check(registry);
    kivo_check(name);
    KivoString* key = kivo_string_alloc_set_str(name);
    kivo_string_trim(key, KIVO_STRING_TRIM_CHARS);
    size_t at = 0;
    while((at = kivo_string_replace_str(key, " ", "_", at)) != KIVO_STRING_FAILURE) {
    }

    cli_registry_lock(registry);
    CliRegistryCommands* commands = &registry->commands;
    bool found = false;
    size_t index = cli_registry_lower_bound(commands, kivo_string_get_cstr(key), &found);
    if(found) {
        // Must precede the memmove, which overwrites the only pointer to this string.
        kivo_string_free(commands->entries[index].name);
        memmove(
            &commands->entries[index],
            &commands->entries[index + 1],
            (commands->count - index - 1) * sizeof(CliRegistryEntry));
        commands->count--;
    }
    cli_registry_unlock(registry);
    kivo_string_free(key);
}

// Copies the record out while the lock is held. When the name is unknown, out is left untouched.
// Matching is exact, including case.
bool cli_registry_get_command(CliRegistry* registry, const KivoString* name, CliRegistryCommand* out) {
    kivo_check(registry);
    kivo_check(name);
    kivo_check(out);
    cli_registry_lock(registry);
    bool found = false;
    size_t index = cli_registry_lower_bound(&registry->commands, kivo_string_get_cstr(name), &found);
    if(found) *out = registry->commands.entries[index].command;
    cli_registry_unlock(registry);
    return found;
}

const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    kivo_check(registry);
    // Insists that the calling thread holds the lock, and it must keep holding it while it uses
    // the returned pointer, since an insertion or deletion would shift the entries.
    kivo_check(kivo_mutex_get_owner(registry->mutex) == kivo_thread_get_current_id());
    return &registry->commands;
}

size_t cli_registry_commands_count(const CliRegistryCommands* commands) {
    return commands->count;
}

const char* cli_registry_commands_get_name(const CliRegistryCommands* commands, size_t index) {
    kivo_check(index < commands->count);
    return kivo_string_get_cstr(commands->entries[index].name);
}

void cli_registry_run_command(PipeSide* pipe, const char* name, const CliRegistryCommand* command, KivoString* args) {
    kivo_check(pipe);
    kivo_check(command);
    if(command->flags & CliCommandFlagUseShellThread) {
        command->execute_callback(pipe, args, command->context);
        return;
    }
    CliCommandThreadContext run = {pipe, command, args};
    kivo_thread_run_and_join(name, static_cast<uint32_t>(command->stack_depth), cli_registry_command_thread, &run);
}

} // extern "C"
