/* The shell's TCP transport over lwIP's raw API. Socket work happens in the
 * TCP/IP thread (accept and the pcb callbacks there, jobs handed to it by the
 * client threads); each client thread moves the shell's output and runs the
 * access gate and the shell. */
#include "cli_socket.h"

#include <cli.h>
#include <cli_shell.h>
#include <kivo.h>
#include <network.h>

#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"

#include <atomic>
#include <string.h>

#define TAG "CliSocketServer"
#define CLIENT_TAG "CliSocketClient"

namespace {

constexpr uint32_t cli_socket_client_stack = 2048;
constexpr uint32_t cli_socket_gate_stack = 2048;
// Also sizes the stack buffers in the receive and send paths, which run in the TCP/IP thread, so
// raising it costs stack there as well as heap for each client.
constexpr size_t cli_socket_pipe_size = 1024;
constexpr uint8_t cli_socket_backlog = 32;
constexpr uint32_t cli_socket_rx_retry_ms = 10;
// Counts the terminator, so at most 63 typed characters are kept. Stored keys have at most 10, so
// cutting a longer input there cannot turn it into a match.
constexpr size_t cli_socket_key_max = 64;

const char cli_socket_text_busy[] = "Too many shell sessions, try again later\r\n";
const char cli_socket_text_disabled[] = "Shell access over Wi-Fi is disabled\r\n";
const char cli_socket_text_timeout[] = "\r\nNo key in time\r\n";

// Each value is its own bit, so several events can be pending in one flag word and be handled in a
// single wakeup.
enum CliSocketClientEvent : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    /* Received bytes wait for room in the pipe. */
    CliSocketClientEventRxHeld = 8,
    /* The access gate has decided. */
    CliSocketClientEventGateDone = 16,
};

// The meaning depends on the job. For a copy, Progress means bytes were written and Idle that none
// could be. For a drain, Progress means nothing is held any more and Idle that bytes still wait
// for room.
enum CliSocketJobResult {
    CliSocketJobResultProgress = 0,
    CliSocketJobResultIdle = 1,
    CliSocketJobResultFailed = 2,
};

struct CliSocketClient {
    // Used by the jobs in the TCP/IP thread. Null once lwIP has dropped the pcb or the close job
    // has run, so a job has to test it first.
    struct tcp_pcb* socket;
    KivoSemaphore* tcpip_semaphore;
    KivoSemaphore* tx_semaphore;
    KivoEventLoop* event_loop;
    PipeSide* own_pipe;
    // The far end of own_pipe. The gate thread uses it first and the shell only after the gate has
    // finished, so the two never read from it together.
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    KivoEventFlag* event_flag;

    // TCP/IP thread state
    struct pbuf* held;
    // Set while a write awaits acknowledgement. The copy job writes nothing more until the sent
    // callback clears it.
    bool tx_pending;
    // Written by a job before it releases tcpip_semaphore and read by the client thread after
    // acquiring it. That order is what makes it valid without a lock.
    CliSocketJobResult job_result;

    // Client thread state
    char peer[IPADDR_STRLEN_MAX];
    uint16_t peer_port;
    uint32_t peer_ip4;
    bool trusted;
    bool gated;
    bool gate_passed;
    KivoThread* gate_thread;
    bool output_paused;
    bool closing;
    KivoEventLoopTimer* rx_timer;
    KivoEventLoopTimer* gate_timer;
};

std::atomic<size_t> g_client_count{0};
/* Clients that are not trusted: they may not take the last slot. */
std::atomic<size_t> g_untrusted_count{0};

/* Refusals at accept (TCP/IP thread) and by the key gate. */
NetworkRefusalLog g_refusal_log = {};

/* The copy of the access setting; `g_access_mutex` guards both. */
KivoMutex* g_access_mutex = nullptr;
CliSocketAccessMode g_access_mode = CliSocketAccessModeDisabled;
// Always zero-terminated, as at most 10 characters are stored. An empty key matches nothing.
char g_access_key[16] = {};

CliSocketOriginCallback g_origin_callback = nullptr;
void* g_origin_context = nullptr;

/* ---- the access policy ---- */

KivoMutex* cli_socket_access_mutex(void) {
    // Made once, before any client exists: the first caller is the start hook.
    if(!g_access_mutex) g_access_mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    return g_access_mutex;
}

/* TCP/IP thread. */
NetworkOrigin cli_socket_origin(const struct tcp_pcb* pcb) {
    char iface[4];
    uint32_t local = ip4_addr_get_u32(ip_2_ip4(&pcb->local_ip));
    network_trust_iface_of(local, iface, sizeof(iface));
    NetworkConnectionInfo connection = {
        iface, local, ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip)), NetworkConnectionFlagNone};
    if(g_origin_callback) return g_origin_callback(&connection, g_origin_context);
    return network_trust_origin(&connection);
}

CliSocketAccessMode cli_socket_mode(void) {
    KivoMutex* mutex = cli_socket_access_mutex();
    kivo_check(kivo_mutex_acquire(mutex, KivoWaitForever) == KivoStatusOk);
    CliSocketAccessMode mode = g_access_mode;
    kivo_check(kivo_mutex_release(mutex) == KivoStatusOk);
    return mode;
}

NetworkKeyResult cli_socket_check_key(uint32_t peer_ip4, const char* key) {
    KivoMutex* mutex = cli_socket_access_mutex();
    kivo_check(kivo_mutex_acquire(mutex, KivoWaitForever) == KivoStatusOk);
    NetworkKeyResult result = network_trust_check_key(peer_ip4, g_access_key, key, strlen(key));
    kivo_check(kivo_mutex_release(mutex) == KivoStatusOk);
    return result;
}

/* ---- TCP/IP thread ---- */

void cli_socket_raise(CliSocketClient* client, uint32_t event) {
    kivo_event_flag_set(client->event_flag, event);
}

/* Moves held received bytes into the pipe as far as there is room and
 * opens the window by what moved. */
void cli_socket_drain_held(CliSocketClient* client) {
    uint8_t buffer[cli_socket_pipe_size];
    size_t copied = 0;
    while(client->held) {
        size_t space = pipe_spaces_available(client->own_pipe);
        if(space == 0 || pipe_state(client->own_pipe) == PipeStateBroken) break;
        // At most one buffer per round and never more than the pipe has room for, so the send need
        // not wait. With 1500 bytes held and an empty pipe, the first round moves 1024 and leaves
        // 476 held.
        size_t size = KIVO_MIN(KIVO_MIN(space, sizeof(buffer)), static_cast<size_t>(client->held->tot_len));
        pbuf_copy_partial(client->held, buffer, static_cast<u16_t>(size), 0);
        size_t sent = pipe_send(client->own_pipe, buffer, size);
        if(size == client->held->tot_len) {
            pbuf_free(client->held);
            client->held = nullptr;
        } else {
            // Releases the bytes just copied from the front of the chain and returns what is left,
            // so the next copy can start at offset 0 again.
            client->held = pbuf_free_header(client->held, static_cast<u16_t>(size));
        }
        copied += sent;
        if(sent < size) break;
    }
    // The window opens only by what reached the pipe. A shell that reads slowly therefore slows
    // the peer down instead of letting held data grow without limit. The socket may already be
    // null after a connection error.
    if(client->socket && copied) tcp_recved(client->socket, static_cast<u16_t>(copied));
    if(client->held) cli_socket_raise(client, CliSocketClientEventRxHeld);
}

err_t cli_socket_recv_callback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    (void)pcb;
    auto* client = static_cast<CliSocketClient*>(arg);
    // A null pbuf means the peer has closed its side. The client is then ended, and bytes still
    // held are freed by the close job.
    if(!p) {
        cli_socket_raise(client, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    if(err != ERR_OK) {
        pbuf_free(p);
        return err;
    }
    // Never waits for the shell: what does not fit now is held.
    if(client->held) {
        pbuf_cat(client->held, p);
    } else {
        client->held = p;
    }
    cli_socket_drain_held(client);
    return ERR_OK;
}

// Acknowledgement of even a part of the last write allows the next one. That write is bounded by
// the free send buffer, so it need not wait for the rest.
err_t cli_socket_sent_callback(void* arg, struct tcp_pcb* pcb, u16_t len) {
    (void)pcb;
    (void)len;
    auto* client = static_cast<CliSocketClient*>(arg);
    client->tx_pending = false;
    cli_socket_raise(client, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

void cli_socket_err_callback(void* arg, err_t err) {
    auto* client = static_cast<CliSocketClient*>(arg);
    // The pcb is already gone.
    KIVO_LOG_D(CLIENT_TAG, "Connection error %d", err);
    // Later jobs see the null: a copy reports failure and a close frees only the held bytes.
    client->socket = nullptr;
    cli_socket_raise(client, CliSocketClientEventDisconnected);
}

// Moves one chunk from the shell's output to the connection. Each path must reach the release at
// the end, or the client thread would wait forever in cli_socket_run_job.
void cli_socket_job_copy(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->job_result = CliSocketJobResultIdle;
    struct tcp_pcb* pcb = client->socket;
    if(!pcb) {
        KIVO_LOG_E(CLIENT_TAG, "Socket is null, not copying sh->cl");
        client->job_result = CliSocketJobResultFailed;
    } else if(client->tx_pending) {
        // Waits for the acknowledgement of the previous write.
    } else if(pcb->state != ESTABLISHED) {
        KIVO_LOG_E(CLIENT_TAG, "%s:%d not established: %d", client->peer, client->peer_port, pcb->state);
        client->job_result = CliSocketJobResultFailed;
    } else {
        uint8_t buffer[cli_socket_pipe_size];
        size_t stored = pipe_bytes_available(client->own_pipe);
        // Takes from the pipe only what lwIP can accept now, since bytes once received cannot be
        // put back. With 800 stored and 500 free in the send buffer, 500 are taken and 300 stay.
        size_t size = KIVO_MIN(KIVO_MIN(stored, static_cast<size_t>(tcp_sndbuf(pcb))), sizeof(buffer));
        if(size) {
            size = pipe_receive(client->own_pipe, buffer, size);
            // The copy flag is needed because the buffer lives on this stack frame. MORE is set
            // when the pipe held more than is sent now, as with 800 stored and 500 taken.
            uint8_t flags = TCP_WRITE_FLAG_COPY | (stored > size ? TCP_WRITE_FLAG_MORE : 0);
            client->tx_pending = true;
            err_t err = tcp_write(pcb, buffer, static_cast<u16_t>(size), flags);
            if(err != ERR_OK) {
                KIVO_LOG_E(CLIENT_TAG, "tcp_write error: %d", err);
                client->tx_pending = false;
                client->job_result = CliSocketJobResultFailed;
            } else if((err = tcp_output(pcb)) != ERR_OK) {
                KIVO_LOG_E(CLIENT_TAG, "tcp_output error: %d", err);
                client->job_result = CliSocketJobResultFailed;
            } else {
                client->job_result = CliSocketJobResultProgress;
            }
        }
    }
    kivo_semaphore_release(client->tcpip_semaphore);
}

/* Writes the time-out line straight to the connection, past the pipe. */
void cli_socket_job_write_timeout(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(client->socket && client->socket->state == ESTABLISHED) {
        tcp_write(client->socket, cli_socket_text_timeout, sizeof(cli_socket_text_timeout) - 1, TCP_WRITE_FLAG_COPY);
        tcp_output(client->socket);
    }
    kivo_semaphore_release(client->tcpip_semaphore);
}

void cli_socket_job_drain(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    cli_socket_drain_held(client);
    // Reports whether anything is still held, which tells the retry timer whether to go on.
    client->job_result = client->held ? CliSocketJobResultIdle : CliSocketJobResultProgress;
    kivo_semaphore_release(client->tcpip_semaphore);
}

// The callbacks are cleared first because lwIP can keep the pcb after tcp_close to finish sending,
// while the client behind its argument is about to be freed. Clearing the error callback also
// keeps tcp_abort from reporting back to that client.
void cli_socket_pcb_close(struct tcp_pcb* pcb) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    err_t err = tcp_close(pcb);
    if(err != ERR_OK) {
        KIVO_LOG_W(TAG, "tcp_close failed with err %d, aborting", err);
        tcp_abort(pcb);
    }
}

void cli_socket_job_close(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(client->socket) {
        cli_socket_pcb_close(client->socket);
        client->socket = nullptr;
    }
    // Bytes the shell never took are dropped here. The chain belongs to the client, and closing
    // the pcb does not free it.
    if(client->held) {
        pbuf_free(client->held);
        client->held = nullptr;
    }
    kivo_semaphore_release(client->tcpip_semaphore);
}

/* ---- client thread ---- */

/* Runs `job` in the TCP/IP thread and waits for it; false when the stack
 * could not take it. */
bool cli_socket_run_job(CliSocketClient* client, tcpip_callback_fn job) {
    // Must not be reached from the TCP/IP thread itself, which would then wait for a job only it
    // can run.
    err_t err = tcpip_callback(job, client);
    if(err != ERR_OK) {
        KIVO_LOG_E(CLIENT_TAG, "Handing a job to the TCP/IP thread failed: %d", err);
        return false;
    }
    kivo_check(kivo_semaphore_acquire(client->tcpip_semaphore, KivoWaitForever) == KivoStatusOk);
    return true;
}

void cli_socket_output_ready(PipeSide* pipe, void* context);

// While paused, no data callback is installed, so output stays in the pipe until TcpTxDone
// installs it again. Repeated calls with the same state change nothing.
void cli_socket_pause_output(CliSocketClient* client, bool paused) {
    if(client->output_paused == paused) return;
    client->output_paused = paused;
    pipe_set_data_arrived_callback(
        client->own_pipe, paused ? nullptr : cli_socket_output_ready, static_cast<KivoEventLoopEvent>(0));
}

/* A client that is closing ends once everything for it has been written. */
void cli_socket_stop_if_done(CliSocketClient* client) {
    if(client->closing && pipe_bytes_available(client->own_pipe) == 0) {
        kivo_event_loop_stop(client->event_loop);
    }
}

void cli_socket_fail(CliSocketClient* client) {
    // A broken connection ends this client only, never the system.
    cli_socket_pause_output(client, true);
    kivo_event_loop_stop(client->event_loop);
}

void cli_socket_output_ready(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    if(!cli_socket_run_job(client, cli_socket_job_copy) || client->job_result == CliSocketJobResultFailed) {
        cli_socket_fail(client);
        return;
    }
    // Nothing could be written: wait for the peer's acknowledgement.
    if(client->job_result == CliSocketJobResultIdle) cli_socket_pause_output(client, true);
    // The chunk just written may have been the last one of a closing client.
    cli_socket_stop_if_done(client);
}

// Runs when the shell has freed its end of the pipe. Its last output may still be stored, so the
// loop stops at once only if the pipe is empty; otherwise cli_socket_output_ready stops it later.
void cli_socket_shell_gone(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    client->closing = true;
    cli_socket_stop_if_done(client);
}

// Periodic while bytes are held: each tick tries the pipe again and the timer stops once
// everything has moved. If nothing was held to begin with, the first tick ends it.
void cli_socket_rx_retry(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(!cli_socket_run_job(client, cli_socket_job_drain)) {
        cli_socket_fail(client);
        return;
    }
    if(client->job_result == CliSocketJobResultProgress) kivo_event_loop_timer_stop(client->rx_timer);
}

void cli_socket_start_shell(CliSocketClient* client) {
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    // The shell frees its end when it exits, which triggers cli_socket_shell_gone on this side.
    // The teardown must therefore not free that end again once a shell exists.
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);
}

/* The key prompt's time is up: the connection ends (the gate thread sees
 * the pipe break once the client is torn down). */
void cli_socket_gate_expired(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    if(client->gate_thread == nullptr) return;
    KIVO_LOG_I(CLIENT_TAG, "No key in time from %s:%d", client->peer, client->peer_port);
    cli_socket_pause_output(client, true);
    cli_socket_run_job(client, cli_socket_job_write_timeout);
    kivo_event_loop_stop(client->event_loop);
}

void cli_socket_event(void* object, void* context) {
    (void)object;
    auto* client = static_cast<CliSocketClient*>(context);
    uint32_t events = kivo_event_flag_wait(client->event_flag, KIVO_EVENT_FLAG_ALL_BITS, KivoFlagWaitAny, 0);
    if(events & KivoFlagError) return;
    if(events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        cli_socket_pause_output(client, true);
        kivo_event_loop_stop(client->event_loop);
        return;
    }
    if(events & CliSocketClientEventTcpTxDone) cli_socket_pause_output(client, false);
    if(events & CliSocketClientEventRxHeld) kivo_event_loop_timer_start(client->rx_timer, cli_socket_rx_retry_ms);
    if(events & CliSocketClientEventGateDone) {
        kivo_event_loop_timer_stop(client->gate_timer);
        kivo_thread_join(client->gate_thread);
        kivo_thread_free(client->gate_thread);
        client->gate_thread = nullptr;
        if(client->gate_passed) {
            cli_socket_start_shell(client);
        } else {
            client->closing = true;
            cli_socket_stop_if_done(client);
        }
    }
}

/* Reads one line without echo; false on a broken pipe or Ctrl+C. */
bool cli_socket_read_key(PipeSide* pipe, char* key, size_t capacity) {
    size_t length = 0;
    while(true) {
        char c = 0;
        // Ctrl+D (0x04) gives up as well. Giving up ends the gate without using the remaining
        // tries.
        if(pipe_receive(pipe, &c, 1) != 1 || c == 0x03 || c == 0x04) return false;
        if(c == '\r' || c == '\n') {
            // The CR already ended the line, so its LF arrives as the first character of the next
            // one. Without this skip, it would use up a try with an empty key.
            if(length == 0 && c == '\n') continue; // the LF of a CR LF
            key[length] = '\0';
            return true;
        }
        if((c == 0x7F || c == 0x08) && length) {
            // Erases the last kept character. On an empty line, the key is ignored.
            length--;
        } else if(c >= 0x20 && c < 0x7F && length + 1 < capacity) {
            key[length++] = c;
        }
    }
}

int32_t cli_socket_gate_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    PipeSide* pipe = client->shell_pipe;
    char key[cli_socket_key_max];
    bool passed = false;
    for(uint32_t attempt = 0; attempt < CLI_SOCKET_KEY_TRIES && !passed; attempt++) {
        const char prompt[] = "Access key: ";
        if(pipe_send(pipe, prompt, strlen(prompt)) != strlen(prompt)) break;
        if(!cli_socket_read_key(pipe, key, sizeof(key))) break;
        NetworkKeyResult result = cli_socket_check_key(client->peer_ip4, key);
        passed = result == NetworkKeyResultMatch;
        const char* answer = passed                               ? "\r\n"
                             : result == NetworkKeyResultBackoff ? "\r\nToo many wrong keys, try again later\r\n"
                                                                 : "\r\nWrong key\r\n";
        pipe_send(pipe, answer, strlen(answer));
        if(result == NetworkKeyResultBackoff) break;
    }
    memset(key, 0, sizeof(key));
    if(!passed) {
        const char denied[] = "Access denied\r\n";
        pipe_send(pipe, denied, strlen(denied));
        uint32_t suppressed = 0;
        if(network_trust_refusal_log_due(&g_refusal_log, &suppressed)) {
            KIVO_LOG_W(CLIENT_TAG, "Access key refused for %s:%d (%lu more refused before)", client->peer,
                client->peer_port, (unsigned long)suppressed);
        }
    }
    client->gate_passed = passed;
    cli_socket_raise(client, CliSocketClientEventGateDone);
    return 0;
}

void cli_socket_client_state_callback(KivoThread* thread, KivoThreadState state, void* context) {
    (void)context;
    // No one joins client threads, so each thread object is released here once it has stopped.
    if(state == KivoThreadStateStopped) kivo_thread_free(thread);
}

int32_t cli_socket_client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->event_loop = kivo_event_loop_alloc();
    kivo_event_loop_subscribe_event_flag(
        client->event_loop,
        client->event_flag,
        static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | KivoEventLoopEventFlagEdge),
        cli_socket_event,
        client);
    client->rx_timer =
        kivo_event_loop_timer_alloc(client->event_loop, cli_socket_rx_retry, KivoEventLoopTimerTypePeriodic, client);
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, cli_socket_output_ready, static_cast<KivoEventLoopEvent>(0));
    pipe_set_broken_callback(client->own_pipe, cli_socket_shell_gone, KivoEventLoopEventFlagEdge);
    client->main_registry = static_cast<CliRegistry*>(kivo_record_open(RECORD_CLI));
    // Bytes that arrived before the loop ran are looked at now.
    cli_socket_raise(client, CliSocketClientEventRxHeld);

    client->gate_timer =
        kivo_event_loop_timer_alloc(client->event_loop, cli_socket_gate_expired, KivoEventLoopTimerTypeOnce, client);
    if(client->gated) {
        client->gate_thread =
            kivo_thread_alloc_ex("CliSocketGate", cli_socket_gate_stack, cli_socket_gate_thread, client);
        kivo_event_loop_timer_start(client->gate_timer, CLI_SOCKET_KEY_TIMEOUT_MS);
        kivo_thread_start(client->gate_thread);
    } else {
        cli_socket_start_shell(client);
    }

    KIVO_LOG_D(CLIENT_TAG, "Started for %s:%d", client->peer, client->peer_port);
    kivo_event_loop_run(client->event_loop);
    KIVO_LOG_D(CLIENT_TAG, "Stopped for %s:%d", client->socket ? client->peer : "NULL", client->socket ? client->peer_port : 0);

    if(!cli_socket_run_job(client, cli_socket_job_close)) {
        // The stack cannot take the job now: close under its lock instead.
        LOCK_TCPIP_CORE();
        cli_socket_job_close(client);
        UNLOCK_TCPIP_CORE();
        kivo_semaphore_acquire(client->tcpip_semaphore, KivoWaitForever);
    }
    kivo_event_loop_timer_free(client->rx_timer);
    kivo_event_loop_timer_free(client->gate_timer);
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, static_cast<KivoEventLoopEvent>(0));
    pipe_set_broken_callback(client->own_pipe, nullptr, static_cast<KivoEventLoopEvent>(0));
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe);
    if(client->gate_thread) {
        kivo_thread_join(client->gate_thread);
        kivo_thread_free(client->gate_thread);
    }
    if(client->shell) {
        cli_shell_join(client->shell);
        cli_shell_free(client->shell);
    } else {
        pipe_free(client->shell_pipe);
    }
    kivo_record_close(RECORD_CLI);
    kivo_event_loop_unsubscribe(client->event_loop, client->event_flag);
    kivo_event_loop_free(client->event_loop);
    kivo_event_flag_free(client->event_flag);
    kivo_semaphore_free(client->tcpip_semaphore);
    kivo_semaphore_free(client->tx_semaphore);
    if(!client->trusted) g_untrusted_count--;
    kivo_free(client);
    g_client_count--;
    return 0;
}

/* Sends one line and closes; the connection is not served. */
err_t cli_socket_refuse(struct tcp_pcb* pcb, const char* text) {
    tcp_write(pcb, text, static_cast<u16_t>(strlen(text)), TCP_WRITE_FLAG_COPY);
    tcp_output(pcb);
    err_t err = tcp_close(pcb);
    if(err != ERR_OK) {
        KIVO_LOG_W(TAG, "tcp_close failed with err %d, aborting", err);
        tcp_abort(pcb);
        // The accept callback passes this on to lwIP, which must be told that the pcb no longer
        // exists.
        return ERR_ABRT;
    }
    return ERR_OK;
}

err_t cli_socket_accept_callback(void* arg, struct tcp_pcb* pcb, err_t err) {
    (void)arg;
    if(err != ERR_OK || !pcb) {
        KIVO_LOG_E(TAG, "Error accepting connection: %d", err);
        return ERR_VAL;
    }
    char peer[IPADDR_STRLEN_MAX];
    ipaddr_ntoa_r(&pcb->remote_ip, peer, sizeof(peer));
    KIVO_LOG_I(TAG, "Accepted %s:%d", peer, pcb->remote_port);

    bool trusted = network_trust_is_trusted(cli_socket_origin(pcb));
    uint32_t suppressed = 0;
    if(g_client_count >= CLI_SOCKET_MAX_CLIENTS || (!trusted && g_untrusted_count >= CLI_SOCKET_MAX_UNTRUSTED_CLIENTS)) {
        if(network_trust_refusal_log_due(&g_refusal_log, &suppressed)) {
            KIVO_LOG_W(TAG, "Refused %s:%d: %u clients already (%lu more refused before)", peer, pcb->remote_port,
                (unsigned)g_client_count.load(), (unsigned long)suppressed);
        }
        return cli_socket_refuse(pcb, cli_socket_text_busy);
    }
    bool gated = false;
    if(!trusted) {
        CliSocketAccessMode mode = cli_socket_mode();
        if(mode == CliSocketAccessModeDisabled) {
            if(network_trust_refusal_log_due(&g_refusal_log, &suppressed)) {
                KIVO_LOG_W(TAG, "Refused %s:%d: shell access over Wi-Fi is disabled (%lu more refused before)", peer,
                    pcb->remote_port, (unsigned long)suppressed);
            }
            return cli_socket_refuse(pcb, cli_socket_text_disabled);
        }
        gated = mode == CliSocketAccessModeKey;
        g_untrusted_count++;
    }
    g_client_count++;

    auto* client = static_cast<CliSocketClient*>(kivo_malloc(sizeof(CliSocketClient)));
    client->socket = pcb;
    client->tcpip_semaphore = kivo_semaphore_alloc(1, 0);
    client->tx_semaphore = kivo_semaphore_alloc(1, 0);
    PipeSideBundle bundle = pipe_alloc(cli_socket_pipe_size, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    client->event_flag = kivo_event_flag_alloc();
    memcpy(client->peer, peer, sizeof(peer));
    client->peer_port = pcb->remote_port;
    client->peer_ip4 = ip4_addr_get_u32(ip_2_ip4(&pcb->remote_ip));
    client->trusted = trusted;
    client->gated = gated;
    // Callbacks from the first moment, so nothing received is lost.
    tcp_arg(pcb, client);
    tcp_recv(pcb, cli_socket_recv_callback);
    tcp_sent(pcb, cli_socket_sent_callback);
    tcp_err(pcb, cli_socket_err_callback);

    KivoThread* thread =
        kivo_thread_alloc_ex(CLIENT_TAG, cli_socket_client_stack, cli_socket_client_thread, client);
    kivo_thread_set_state_callback(thread, cli_socket_client_state_callback);
    kivo_thread_start(thread);
    return ERR_OK;
}

struct CliSocketListen {
    uint16_t port;
    bool ok;
    KivoSemaphore* done;
};

// Binds and listens in the TCP/IP thread. The request lives on the caller's stack, which is valid
// because the caller waits for `done`; nothing may touch it after the release.
void cli_socket_job_listen(void* context) {
    auto* listen = static_cast<CliSocketListen*>(context);
    struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
    listen->ok = false;
    if(pcb && tcp_bind(pcb, IP_ANY_TYPE, listen->port) == ERR_OK) {
        struct tcp_pcb* listener = tcp_listen_with_backlog(pcb, cli_socket_backlog);
        if(listener) {
            tcp_accept(listener, cli_socket_accept_callback);
            listen->ok = true;
        } else {
            // A successful listen replaces the bound pcb with a new one, but on failure the old
            // one remains and has to be closed here.
            tcp_close(pcb);
        }
    } else if(pcb) {
        tcp_close(pcb);
    }
    kivo_semaphore_release(listen->done);
}

} // namespace

extern "C" {

void cli_socket_set_access(CliSocketAccessMode mode, const char* key) {
    KivoMutex* mutex = cli_socket_access_mutex();
    kivo_check(kivo_mutex_acquire(mutex, KivoWaitForever) == KivoStatusOk);
    g_access_mode = mode;
    size_t length = key ? strlen(key) : 0;
    // A key that cannot be right closes the key mode, as the web server does.
    if(length < 4 || length > 10) {
        length = 0;
        if(mode == CliSocketAccessModeKey) g_access_mode = CliSocketAccessModeDisabled;
    }
    // Clears the whole array, so no tail of a longer previous key remains and the new one is
    // terminated.
    memset(g_access_key, 0, sizeof(g_access_key));
    if(length) memcpy(g_access_key, key, length);
    kivo_check(kivo_mutex_release(mutex) == KivoStatusOk);
}

// The callback runs in the TCP/IP thread during accept, so it must not block. Null restores the
// built-in lookup.
void cli_socket_set_origin_callback(CliSocketOriginCallback callback, void* context) {
    g_origin_callback = callback;
    g_origin_context = context;
}

bool cli_socket_start(uint16_t port) {
    // Creates the mutex before the listener exists, so the TCP/IP thread and the client threads
    // find it ready.
    cli_socket_access_mutex();
    CliSocketListen listen = {port, false, kivo_semaphore_alloc(1, 0)};
    kivo_check(tcpip_callback(cli_socket_job_listen, &listen) == ERR_OK);
    kivo_check(kivo_semaphore_acquire(listen.done, KivoWaitForever) == KivoStatusOk);
    kivo_semaphore_free(listen.done);
    if(listen.ok) {
        KIVO_LOG_I(TAG, "Started");
    } else {
        KIVO_LOG_E(TAG, "Listening on port %u failed", port);
    }
    return listen.ok;
}

void cli_socket_on_system_start(void) {
    kivo_record_open(RECORD_NETWORK);
    cli_socket_start(CLI_SOCKET_PORT);
    kivo_record_close(RECORD_NETWORK);
}

// A snapshot that can change at once. It includes clients that have disconnected but are still
// being taken down.
size_t cli_socket_client_count(void) {
    return g_client_count;
}

} // extern "C"
