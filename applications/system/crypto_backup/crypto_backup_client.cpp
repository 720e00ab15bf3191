/*
 * Implements the crypto_backup command, which copies a user data area between the far side of an
 * intercom channel and a sealed file. The command table leads to four subcommands built from two
 * pairs of functions, one for the area and one for the file. Area operations share a single
 * context: begin resets it and opens the channel, requests go out one at a time, and the receive
 * callback stores replies and data and wakes the waiting side. An operation starts with NwpInit,
 * goes on to Read, or to Wipe and Writes, then NwpDeinit, and closes by marking the context
 * inactive.
 */
#include "crypto_backup_client.h"

#include <cli_ansi.h>
#include <cli_args.h>
#include <intercom.h>
#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/secret_box.h>

#include <string.h>

#define TAG "CryptoBackup"

static_assert(sizeof(CryptoBackupEvent) == CRYPTO_BACKUP_EVENT_SIZE, "the event is 524 bytes on the wire");

/* One context for the channel's life: the receiver may run at any time, so
 * it never meets a freed one; operations reset it and mark it active. */
struct CryptoBackup {
    IntercomChannel* intercom_ch;
    // Holds the area's bytes as they arrive; its capacity is exactly one whole area.
    KivoStreamBuffer* rx_buffer;
    KivoMutex* lock; /* guards active and the buffer's contents against a late event */
    // The latest reply other than Read; request() compares it with Ask.
    volatile uint32_t cmd;
    // Released once per accepted event but with a maximum count of 1, so a burst of events leaves
    // a single wake-up.
    KivoSemaphore* access_semaphore;
    bool active;
    // Bytes accepted since the last reset. It caps the total and does not go down when the buffer
    // is read.
    size_t received;
};

namespace {

// Used for both sealing and opening, so the two calls must keep the same label.
constexpr const char* kSealLabel = "plumo crypto backup v1";
// The sealed form is longer than the area by a fixed overhead; reading back demands exactly this
// size.
constexpr size_t kFileSize = CRYPTO_BACKUP_USER_DATA_SIZE + SECRET_BOX_OVERHEAD;

typedef struct {
    const char* command;
    const char* help;
    bool (*impl)(KivoString* args);
} CryptoBackupClient;

CryptoBackup* g_context = nullptr;

// Reads byte by byte, so the pointer needs no alignment and the host's byte order does not matter:
// 00 02 00 00 gives 512.
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void print_error(const char* text) {
    kivo_printf(ANSI_FG_RED "%s" ANSI_RESET "\r\n", text);
}

// Creates the context on first use and never frees it. Each call then clears what the previous
// operation left: buffered bytes, a pending wake-up, the byte count and the last reply.
CryptoBackup* crypto_backup_prepare(void) {
    if(g_context == nullptr) {
        auto* ctx = static_cast<CryptoBackup*>(kivo_malloc(sizeof(CryptoBackup)));
        ctx->rx_buffer = kivo_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
        ctx->lock = kivo_mutex_alloc(KivoMutexTypeNormal);
        ctx->access_semaphore = kivo_semaphore_alloc(1, 0);
        g_context = ctx;
    }
    CryptoBackup* ctx = g_context;
    // Held over the whole reset, so an event being stored by the callback is finished before the
    // drain and none lands between the steps.
    kivo_mutex_acquire(ctx->lock, KivoWaitForever);
    uint8_t drop[256];
    while(kivo_stream_buffer_receive(ctx->rx_buffer, drop, sizeof(drop), 0) > 0) {
    }
    while(kivo_semaphore_acquire(ctx->access_semaphore, 0) == KivoStatusOk) {
    }
    ctx->received = 0;
    // Starts as Error so that an Ask from an earlier operation cannot pass for an answer in this
    // one.
    ctx->cmd = CryptoBackupCmdError;
    ctx->active = true;
    kivo_mutex_release(ctx->lock);
    return ctx;
}

CryptoBackup* crypto_backup_begin(void) {
    // The context must be ready before the channel is opened, because the callback may run from
    // that moment.
    CryptoBackup* ctx = crypto_backup_prepare();
    // Opening again re-sends this side's ready announcement.
    Intercom* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    ctx->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, crypto_backup_client_rx_callback, ctx);
    kivo_record_close(RECORD_INTERCOM);
    return ctx;
}

// The channel stays open; clearing active makes the callback ignore later events. Taking the lock
// also waits for a callback that is still storing data.
void crypto_backup_end(CryptoBackup* ctx) {
    kivo_mutex_acquire(ctx->lock, KivoWaitForever);
    ctx->active = false;
    kivo_mutex_release(ctx->lock);
}

void crypto_backup_client_data_tx(CryptoBackup* ctx, const CryptoBackupEvent* event) {
    size_t sent = intercom_tx(ctx->intercom_ch, event, sizeof(*event), KivoWaitForever);
    // A partial event would be useless to the far side, so a short send stops the program instead
    // of being returned as an error.
    if(sent != sizeof(*event)) kivo_crash("Failed to send data");
}

/* Sends a request: true when it is acknowledged in time; `timed_out` tells the two failures apart. */
bool request(CryptoBackup* ctx, const CryptoBackupEvent* event, bool* timed_out) {
    crypto_backup_client_data_tx(ctx, event);
    *timed_out = kivo_semaphore_acquire(ctx->access_semaphore, CRYPTO_BACKUP_TIMEOUT_MS) != KivoStatusOk;
    // Nack wakes the wait just as Ask does, so waking up alone does not mean success.
    return !*timed_out && ctx->cmd == CryptoBackupCmdAsk;
}

bool simple_request(CryptoBackup* ctx, uint32_t cmd, const char* timeout_text, const char* failed_text,
                    bool line_break = false) {
    CryptoBackupEvent event = {};
    event.cmd = cmd;
    bool timed_out = false;
    if(request(ctx, &event, &timed_out)) return true;
    if(line_break) kivo_printf("\r\n");
    print_error(timed_out ? timeout_text : failed_text);
    return false;
}

// After a write, the last event's address, length and data are sent along and only cmd changes;
// with null everything except cmd is zero.
bool deinit(CryptoBackup* ctx, const CryptoBackupEvent* last_write) {
    CryptoBackupEvent event = last_write ? *last_write : CryptoBackupEvent{};
    event.cmd = CryptoBackupCmdNwpDeinit;
    bool timed_out = false;
    if(request(ctx, &event, &timed_out)) return true;
    // Ends the progress line, which was printed without a line break.
    kivo_printf("\r\n");
    print_error(timed_out ? "Error: NWP deinitialization timeout" : "Error: NWP deinitialization failed");
    return false;
}

/* ---- file ---- */

bool file_open(File* file, FS_AccessMode access, FS_OpenMode mode) {
    if(storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, access, mode)) return true;
    // Create opens with FSOM_CREATE_NEW, so an existing backup gets its own message.
    if(storage_file_get_error(file) == FSE_EXIST) {
        KIVO_LOG_E(TAG, "File already exists");
    } else {
        KIVO_LOG_E(TAG, "Failed to open file");
    }
    return false;
}

/* ---- subcommands ---- */

bool crypto_backup_create(KivoString* args) {
    (void)args;
    auto* data = static_cast<uint8_t*>(kivo_malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    bool read = crypto_backup_client_read_917_user_data(data, CRYPTO_BACKUP_USER_DATA_SIZE);
    // The file is touched only after the whole area has been read.
    bool ok = read && crypto_backup_client_file_write(data, CRYPTO_BACKUP_USER_DATA_SIZE);
    memset(data, 0, CRYPTO_BACKUP_USER_DATA_SIZE);
    kivo_free(data);
    if(!read) return false; // the read printed why; no result line
    if(ok) {
        kivo_printf(ANSI_FG_GREEN "Data successfully created to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    } else {
        kivo_printf(ANSI_FG_RED "Error: Failed to create to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    }
    kivo_printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

bool crypto_backup_remove(KivoString* args) {
    bool ok = false;
    // The argument must be exactly Yes. The dispatcher has already trimmed it, so a trailing line
    // break does no harm.
    if(!kivo_string_equal_str(args, "Yes")) {
        print_error("Deleting this file in the future may result in the device not functioning properly.");
    } else if(crypto_backup_client_file_delete()) {
        kivo_printf(ANSI_FG_GREEN "File %s removed successfully" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
        ok = true;
    } else {
        kivo_printf(ANSI_FG_RED "Error: Failed to remove file %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    }
    kivo_printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

bool crypto_backup_restore(KivoString* args) {
    (void)args;
    auto* data = static_cast<uint8_t*>(kivo_malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    bool ok = false;
    // The file is read and authenticated before anything is sent. Writing begins by wiping the
    // area, so a missing or refused file must stop the restore here, with the area untouched.
    if(!crypto_backup_client_file_read(data, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        kivo_printf(ANSI_FG_RED "Error: Failed to read data from %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    } else if(crypto_backup_client_write_917_user_data(data, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        kivo_printf(ANSI_FG_GREEN "Data successfully restored to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
        ok = true;
    } else {
        kivo_printf(ANSI_FG_RED "Error: Failed to restore data to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    }
    memset(data, 0, CRYPTO_BACKUP_USER_DATA_SIZE);
    kivo_free(data);
    kivo_printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

bool crypto_backup_verify(KivoString* args) {
    (void)args;
    auto* area = static_cast<uint8_t*>(kivo_malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    auto* file = static_cast<uint8_t*>(kivo_malloc(CRYPTO_BACKUP_USER_DATA_SIZE));
    bool ok = false;
    // The chain compares only when both reads succeeded; otherwise a buffer would not hold the
    // data it stands for.
    if(!crypto_backup_client_read_917_user_data(area, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        print_error("Error: Failed to read user data");
    } else if(!crypto_backup_client_file_read(file, CRYPTO_BACKUP_USER_DATA_SIZE)) {
        print_error("Error: Failed to read data from file");
    } else if(memcmp(area, file, CRYPTO_BACKUP_USER_DATA_SIZE) == 0) {
        kivo_printf(ANSI_FG_GREEN "Data verification successful to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
        ok = true;
    } else {
        kivo_printf(ANSI_FG_RED "Error: Data verification failed to %s" ANSI_RESET "\r\n", CRYPTO_BACKUP_FILE_PATH);
    }
    memset(area, 0, CRYPTO_BACKUP_USER_DATA_SIZE);
    memset(file, 0, CRYPTO_BACKUP_USER_DATA_SIZE);
    kivo_free(area);
    kivo_free(file);
    kivo_printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

// Serves both dispatch and the usage text, so a new row appears in both.
const CryptoBackupClient crypto_backup_client_cli_commands[] = {
    {"create", "create user_data NWP", crypto_backup_create},
    {"remove", "remove user_data NWP", crypto_backup_remove},
    {"restore", "restore user_data NWP", crypto_backup_restore},
    {"verify", "verify user_data NWP", crypto_backup_verify},
};

} // namespace

extern "C" {

// Resets the context and marks it active without opening the channel. The receive callback does
// not use intercom_ch, so it can be called directly with this context.
void* crypto_backup_client_context_for_tests(void) {
    return crypto_backup_prepare();
}

size_t crypto_backup_client_held_for_tests(void* context) {
    return kivo_stream_buffer_bytes_available(static_cast<CryptoBackup*>(context)->rx_buffer);
}

void crypto_backup_client_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* ctx = static_cast<CryptoBackup*>(context);
    if(size != CRYPTO_BACKUP_EVENT_SIZE) return; // the waiting step times out
    uint32_t cmd = le32(data);
    if(cmd != CryptoBackupCmdRead && cmd != CryptoBackupCmdWrite && cmd != CryptoBackupCmdAsk &&
       cmd != CryptoBackupCmdNack)
        return;
    kivo_mutex_acquire(ctx->lock, KivoWaitForever);
    // An event arriving after the operation ended neither changes the reply nor wakes anyone.
    if(ctx->active) {
        // The area's chunks are data, not a reply: they must not overwrite the Ask they follow
        // before the waiting request has read it.
        if(cmd != CryptoBackupCmdRead) ctx->cmd = cmd;
        if(cmd == CryptoBackupCmdRead) {
            // At most a chunk per event and the area's size in all: nothing more is kept.
            size_t n = le32(data + 8);
            // The length comes from the event itself, so it is cut to what one event can carry
            // before it is used for copying.
            if(n > CRYPTO_BACKUP_CHUNK_SIZE) n = CRYPTO_BACKUP_CHUNK_SIZE;
            // Cuts to the room left in the area: with 100 bytes missing, an event of 200 keeps
            // 100. Once the area is complete n is 0 and nothing is stored.
            if(n > CRYPTO_BACKUP_USER_DATA_SIZE - ctx->received) n = CRYPTO_BACKUP_USER_DATA_SIZE - ctx->received;
            // Waits forever while holding the lock, which is acceptable because the caps above
            // keep the total within the buffer's capacity, and prepare emptied it.
            if(n > 0) ctx->received += kivo_stream_buffer_send(ctx->rx_buffer, data + 12, n, KivoWaitForever);
        }
        kivo_semaphore_release(ctx->access_semaphore);
    }
    kivo_mutex_release(ctx->lock);
}

bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size) {
    kivo_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* ctx = crypto_backup_begin();
    // Each step runs only if the one before it was acknowledged. The Ask to Read confirms the
    // request; the data follows in separate events that the callback collects.
    bool ok = simple_request(ctx, CryptoBackupCmdNwpInit, "Error: NWP initialization timeout",
                             "Error: NWP initialization failed") &&
              simple_request(ctx, CryptoBackupCmdRead, "Error: User data read timeout", "Error: User data read failed");
    if(ok) {
        // Counts down 100 per 100 ms pause, so it measures the pauses and not the time spent
        // printing. A budget of 5000 would allow 50 passes.
        int32_t budget = CRYPTO_BACKUP_TIMEOUT_MS;
        while(kivo_stream_buffer_bytes_available(ctx->rx_buffer) < CRYPTO_BACKUP_USER_DATA_SIZE && budget > 0) {
            kivo_delay_ms(100);
            size_t held = kivo_stream_buffer_bytes_available(ctx->rx_buffer);
            kivo_printf("\rProgress: %d%%, timeout: %ld s ", (int)(held * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
                        (long)(budget / 1000));
            kivo_fflush_stdout();
            budget -= 100;
        }
        // The Read events released the signal too: the next wait sees only the next reply.
        while(kivo_semaphore_acquire(ctx->access_semaphore, 0) == KivoStatusOk) {
        }
        // Sent even when the budget ran out with bytes missing; the byte count is judged
        // afterwards.
        ok = deinit(ctx, nullptr);
    }
    if(ok) {
        size_t held = kivo_stream_buffer_bytes_available(ctx->rx_buffer);
        // The callback never stores more than the area, so a difference here means too little
        // arrived. The caller's buffer is filled only on a full count.
        if(held == CRYPTO_BACKUP_USER_DATA_SIZE) {
            kivo_printf("\rProgress: 100%% \r");
            kivo_stream_buffer_receive(ctx->rx_buffer, buffer, size, 0);
        } else {
            kivo_printf(ANSI_FG_RED "Error: Failed to receive all data, received only %d bytes" ANSI_RESET "\r\n",
                        (int)held);
            ok = false;
        }
    }
    crypto_backup_end(ctx);
    return ok;
}

bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size) {
    kivo_check(buffer && size == CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackup* ctx = crypto_backup_begin();
    bool ok = simple_request(ctx, CryptoBackupCmdNwpInit, "Error: NWP initialization timeout",
                             "Error: NWP initialization failed") &&
              simple_request(ctx, CryptoBackupCmdUserDataWipe, "Error: User data wipe timeout",
                             "Error: User data wipe failed");
    if(!ok) {
        crypto_backup_end(ctx);
        return false;
    }
    CryptoBackupEvent event = {};
    bool written = true;
    // Every pass copies and sends a full chunk, so the area size must be a multiple of the chunk
    // size. With chunks of 512 and an area of 2048, the offsets would be 0, 512, 1024 and 1536.
    for(uint32_t offset = 0; offset < CRYPTO_BACKUP_USER_DATA_SIZE; offset += CRYPTO_BACKUP_CHUNK_SIZE) {
        event.cmd = CryptoBackupCmdWrite;
        event.address = offset;
        event.data_size = CRYPTO_BACKUP_CHUNK_SIZE;
        memcpy(event.data, buffer + offset, CRYPTO_BACKUP_CHUNK_SIZE);
        bool timed_out = false;
        // The next chunk goes out only after this one is acknowledged; the first failure ends the
        // loop.
        if(!request(ctx, &event, &timed_out)) {
            print_error(timed_out ? "Error: User data write timeout" : "Error: User data write failed");
            written = false;
            break;
        }
        uint32_t done = offset + CRYPTO_BACKUP_CHUNK_SIZE;
        kivo_printf("\rProgress: %d%%, write: %u bytes ", (int)(done * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
                    (unsigned)done);
        kivo_fflush_stdout();
    }
    if(written) kivo_printf("\rProgress: 100%%, write: %u bytes\r\n", (unsigned)CRYPTO_BACKUP_USER_DATA_SIZE);
    // deinit stands first so that it runs after a failed write too; swapping the operands would
    // skip it.
    ok = deinit(ctx, &event) && written;
    // Cleared only now, because deinit copies the event with its last chunk.
    memset(event.data, 0, sizeof(event.data));
    crypto_backup_end(ctx);
    return ok;
}

bool crypto_backup_client_file_write(const uint8_t* buffer, size_t size) {
    kivo_check(size == CRYPTO_BACKUP_USER_DATA_SIZE);
    auto* sealed = static_cast<uint8_t*>(kivo_malloc(kFileSize));
    bool ok = secret_box_seal(kSealLabel, buffer, size, sealed, kFileSize);
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // Sealing comes first and the test short-circuits, so a failed seal creates no file.
    if(ok && file_open(file, FSAM_WRITE, FSOM_CREATE_NEW)) {
        if(storage_file_write(file, sealed, kFileSize) != kFileSize) {
            KIVO_LOG_E(TAG, "Failed to write data to file");
            ok = false;
        }
        storage_file_close(file);
    } else {
        ok = false;
    }
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(sealed);
    return ok;
}

bool crypto_backup_client_file_read(uint8_t* buffer, size_t size) {
    kivo_check(size == CRYPTO_BACKUP_USER_DATA_SIZE);
    auto* sealed = static_cast<uint8_t*>(kivo_malloc(kFileSize));
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(file_open(file, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // Reads at most the expected size, so a longer file would also fill the request; that is
        // why the file's own size is compared as well.
        size_t got = storage_file_read(file, sealed, kFileSize);
        // Only a whole file sealed by this device is taken: a changed, cut or foreign one is refused.
        if(got == kFileSize && storage_file_size(file) == kFileSize) {
            ok = secret_box_open(kSealLabel, sealed, kFileSize, buffer, size);
            if(!ok) KIVO_LOG_E(TAG, "File failed authentication");
        } else {
            KIVO_LOG_E(TAG, "Failed to read data from file");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(sealed);
    return ok;
}

bool crypto_backup_client_file_delete(void) {
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // Any result other than FSE_OK counts as a failure.
    bool ok = storage_common_remove(storage, CRYPTO_BACKUP_FILE_PATH) == FSE_OK;
    if(!ok) KIVO_LOG_E(TAG, "Failed to delete file");
    kivo_record_close(RECORD_STORAGE);
    return ok;
}

// Takes the first word as the subcommand and leaves the rest in args for it. An empty or unknown
// word prints the usage. The subcommand's result is not passed on, since it prints its own
// outcome.
void crypto_backup_client_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)pipe;
    (void)context;
    KivoString* cmd = kivo_string_alloc();
    bool found = false;
    if(args_read_string_and_trim(args, cmd)) {
        for(const CryptoBackupClient& entry : crypto_backup_client_cli_commands) {
            if(kivo_string_equal_str(cmd, entry.command)) {
                // Removes surrounding blanks and line ends, which the exact comparison with Yes in
                // remove depends on.
                kivo_string_trim(args, " \t\r\n");
                entry.impl(args);
                found = true;
                break;
            }
        }
    }
    if(!found) {
        kivo_printf("Usage:\r\n");
        kivo_printf("crypto_backup <cmd> <args>\r\n");
        kivo_printf("Cmd list:\r\n");
        for(const CryptoBackupClient& entry : crypto_backup_client_cli_commands) {
            // Names of up to 8 characters get two tabs and longer ones get one, to line up the
            // help column; restore, with 7, gets two.
            kivo_printf("\t%s%s - %s\r\n", entry.command, strlen(entry.command) <= 8 ? "\t\t" : "\t", entry.help);
        }
    }
    kivo_string_free(cmd);
}

} // extern "C"
