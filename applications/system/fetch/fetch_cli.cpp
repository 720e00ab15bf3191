#include "fetch_cli.h"

#include <cli_ansi.h>
#include <cli_args.h>
#include <kivo.h>
#include <toolbox/fetch/fetch.h>

#include <atomic>
#include <new>
#include <string.h>

namespace {

constexpr uint32_t fetch_cli_status_queue_size = 10;
constexpr size_t fetch_cli_stream_size = 4096;
constexpr size_t fetch_cli_errors_size = 512;
constexpr uint32_t fetch_cli_wait_ms = 200;
constexpr size_t fetch_cli_bar_places = 20;
/* Up to this total, sizes are shown in bytes. */
constexpr size_t fetch_cli_bytes_unit_limit = 2048;

struct FetchCli {
    FetchFileSave* writer;
    KivoMessageQueue* status_queue;
    KivoStreamBuffer* stream; // header block and body, without a file
    KivoStreamBuffer* errors; // the client's error texts, printed by the command
    std::atomic<bool> failed;
    std::atomic<bool> received;
};

void fetch_cli_on_data(const uint8_t* data, size_t size, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    cli->received.store(true);
    if(cli->writer) {
        if(!fetch_file_save_write(cli->writer, data, size)) cli->failed.store(true);
        return;
    }
    // The terminal takes its time: wait for room rather than lose the body.
    while(size > 0) {
        size_t sent = kivo_stream_buffer_send(cli->stream, data, size, KivoWaitForever);
        data += sent;
        size -= sent;
    }
}

void fetch_cli_on_header(const char* data, size_t size, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    if(cli->writer) return;
    fetch_cli_on_data(reinterpret_cast<const uint8_t*>(data), size, context);
    fetch_cli_on_data(reinterpret_cast<const uint8_t*>("\r\n\r\n"), 4, context);
}

void fetch_cli_on_error(const char* text, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    cli->failed.store(true);
    // Printed on the command's thread, which owns the terminal.
    kivo_stream_buffer_send(cli->errors, text, strlen(text), 0);
    kivo_stream_buffer_send(cli->errors, "\n", 1, 0);
}

void fetch_cli_print_errors(FetchCli* cli) {
    char text[256];
    size_t length;
    while((length = kivo_stream_buffer_receive(cli->errors, text, sizeof(text) - 1, 0)) > 0) {
        text[length] = '\0';
        for(char* line = text; *line;) {
            char* end = strchr(line, '\n');
            if(end) *end = '\0';
            if(*line) kivo_printf("\r\n" ANSI_FG_RED "Error: %s" ANSI_RESET "\r\n", line);
            if(!end) break;
            line = end + 1;
        }
    }
}

void fetch_cli_on_status(size_t total, size_t received, int32_t speed, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    FetchClientStatus status = {total, received, speed};
    if(kivo_message_queue_put(cli->status_queue, &status, 0) == KivoStatusOk) return;
    // Full: the newest status matters more than the oldest (the last one says 100 %).
    FetchClientStatus oldest;
    (void)kivo_message_queue_get(cli->status_queue, &oldest, 0);
    (void)kivo_message_queue_put(cli->status_queue, &status, 0);
}

void fetch_cli_print_progress(const FetchClientStatus& status) {
    double speed_kb = status.speed_bytes_per_sec / 1024.0;
    if(status.total_download_size > 0) {
        size_t total = status.total_download_size;
        size_t received = status.received_download_size < total ? status.received_download_size : total;
        int percent = static_cast<int>(received * 100 / total);
        size_t filled = received * fetch_cli_bar_places / total;
        char bar[fetch_cli_bar_places + 1];
        for(size_t i = 0; i < fetch_cli_bar_places; i++) bar[i] = i < filled ? '=' : ' ';
        bar[fetch_cli_bar_places] = '\0';
        bool bytes = total <= fetch_cli_bytes_unit_limit;
        const char* unit = bytes ? "B" : "kB";
        size_t shown_received = bytes ? status.received_download_size : status.received_download_size / 1024;
        size_t shown_total = bytes ? total : total / 1024;
        kivo_printf(
            ANSI_BG_GREEN "\rDownloaded: [%3d%%] [%s] %8.2f kB/s, %zu%s/%zu%s" ANSI_RESET "        ",
            percent,
            bar,
            speed_kb,
            shown_received,
            unit,
            shown_total,
            unit);
    } else {
        kivo_printf(
            ANSI_BG_GREEN "\rDownloaded: %8.2fkB/s, Total: %zukB" ANSI_RESET "        ",
            speed_kb,
            status.received_download_size / 1024);
    }
}

/* Buffered bytes as they are, but control bytes other than CR and LF in brackets. */
void fetch_cli_print_stream(FetchCli* cli) {
    uint8_t piece[256];
    size_t length;
    while((length = kivo_stream_buffer_receive(cli->stream, piece, sizeof(piece), 0)) > 0) {
        for(size_t i = 0; i < length; i++) {
            uint8_t byte = piece[i];
            if(byte == '\r' || byte == '\n' || byte > 0x0F) {
                kivo_putchar(static_cast<char>(byte));
            } else {
                kivo_printf(" [%02x] ", byte);
            }
        }
    }
}

void fetch_cli_print_usage() {
    kivo_printf("Usage:\r\n");
    kivo_printf(
        "fetch <url> [path] - download <url> (an http:// or https:// address, with an optional :port)"
        " and print the response, or save it to [path], a local file under /ext or /bkp\r\n");
}

} // namespace

extern "C" void fetch_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* url = kivo_string_alloc();
    KivoString* path = kivo_string_alloc();
    if(!args_read_string_and_trim(args, url)) {
        fetch_cli_print_usage();
        kivo_string_free(url);
        kivo_string_free(path);
        return;
    }
    if(kivo_string_search_str(url, "://", 0) == KIVO_STRING_FAILURE) kivo_string_replace_at(url, 0, 0, "http://");
    bool to_file = args_read_probably_quoted_string_and_trim(args, path);

    FetchCli cli = {};
    new(&cli.failed) std::atomic<bool>(false);
    new(&cli.received) std::atomic<bool>(false);
    if(to_file) {
        cli.writer = fetch_file_save_alloc(kivo_string_get_cstr(path));
        if(!cli.writer) {
            kivo_printf(ANSI_FG_RED "Error: Failed to open file %s" ANSI_RESET "\r\n", kivo_string_get_cstr(path));
            kivo_string_free(url);
            kivo_string_free(path);
            return;
        }
    }
    cli.status_queue = kivo_message_queue_alloc(fetch_cli_status_queue_size, sizeof(FetchClientStatus));
    cli.stream = kivo_stream_buffer_alloc(fetch_cli_stream_size, 1);
    cli.errors = kivo_stream_buffer_alloc(fetch_cli_errors_size, 1);

    FetchClient* client = fetch_client_alloc();
    fetch_client_set_context(client, &cli);
    fetch_client_set_callback_raw_data(client, fetch_cli_on_data);
    fetch_client_set_callback_header(client, fetch_cli_on_header);
    fetch_client_set_callback_error(client, fetch_cli_on_error);
    fetch_client_set_callback_status(client, fetch_cli_on_status);
    fetch_client_run(client, kivo_string_get_cstr(url));

    static const char spinner[] = {'|', '/', '-', '\\'};
    size_t spin = 0;
    bool blanked = false;
    while(!fetch_client_is_processing_done(client) || kivo_stream_buffer_bytes_available(cli.stream) > 0) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) fetch_client_forced_done(client);
        fetch_cli_print_errors(&cli);
        FetchClientStatus status;
        if(kivo_message_queue_get(cli.status_queue, &status, fetch_cli_wait_ms) == KivoStatusOk) {
            fetch_cli_print_progress(status);
        } else if(!cli.received.load()) {
            kivo_printf("\rWaiting... %c", spinner[spin++ % sizeof(spinner)]);
        } else if(!to_file) {
            if(!blanked) {
                kivo_printf("\r                      \r");
                blanked = true;
            }
            fetch_cli_print_stream(&cli);
        }
        kivo_fflush_stdout();
    }
    fetch_client_free(client);
    // A status posted just before the end was not printed yet: show the last one.
    FetchClientStatus status;
    bool have_status = false;
    while(kivo_message_queue_get(cli.status_queue, &status, 0) == KivoStatusOk) have_status = true;
    if(have_status) fetch_cli_print_progress(status);
    if(!to_file) fetch_cli_print_stream(&cli);
    fetch_cli_print_errors(&cli);
    kivo_printf("\r\n");
    if(to_file) {
        if(cli.failed.load()) {
            fetch_file_save_remove(cli.writer);
            kivo_printf(ANSI_FG_RED "Error: Failed to save file to %s" ANSI_RESET "\r\n", kivo_string_get_cstr(path));
        } else {
            kivo_printf(ANSI_FG_GREEN "File successfully saved to %s" ANSI_RESET "\r\n", kivo_string_get_cstr(path));
        }
        fetch_file_save_free(cli.writer);
    }
    kivo_stream_buffer_free(cli.stream);
    kivo_stream_buffer_free(cli.errors);
    kivo_message_queue_free(cli.status_queue);
    kivo_string_free(url);
    kivo_string_free(path);
}
