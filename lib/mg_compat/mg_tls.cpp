/* TLS client connections: the session of the TLS library (mg_tls_backend)
 * between the socket and the connection's buffers, driven by the manager's
 * poll without blocking. The peer is always verified unless the connection
 * asked for skip_verification. */
#include "mg_internal.h"
#include "mg_net.h"
#include "mg_tls_backend.h"

#include <string.h>

namespace {

// Per-connection TLS state, owned by c->tls from mg_tls_init until mg_tls_free. Incoming bytes go
// through pull into the session and leave it as plaintext in decrypt; outgoing plaintext enters
// the session in mg_tls_poll_io and leaves as records through out in flush. The bytes between
// out_ofs and out_len still have to be written. peer_closed only notes the end of the socket's
// input, so that what was already fed can be decrypted before the connection closes.
struct TlsConn {
    void* session;
    unsigned char out[MG_IO_SIZE]; // records taken from the session, not yet written
    size_t out_ofs, out_len;
    bool peer_closed;
};

/* The file's whole content, from the firmware heap; null when unreadable. */
char* read_file(struct mg_fs* fs, const char* path, size_t* len) {
    size_t size = 0;
    if(fs == nullptr || path == nullptr || fs->st(path, &size, nullptr) == 0) return nullptr;
    void* fd = fs->op(path, MG_FS_READ);
    if(fd == nullptr) return nullptr;
    // The extra zeroed byte keeps the text terminated. A short read is not an error: *len reports
    // what arrived, and the caller releases the buffer with mg_free.
    char* data = static_cast<char*>(mg_calloc(1, size + 1));
    size_t got = 0;
    while(got < size) {
        size_t n = fs->rd(fd, data + got, size - got);
        if(n == 0) break;
        got += n;
    }
    fs->cl(fd);
    *len = got;
    return data;
}

// Writes records until the session has none left or the socket takes no more. A partial write
// stays in out for the next call: with out_len 2000 and 1500 bytes sent, the remaining 500 go
// first, because the peer needs the records in order.
void flush(struct mg_connection* c, TlsConn* t) {
    for(;;) {
        if(t->out_ofs == t->out_len) {
            t->out_ofs = 0;
            t->out_len = mg_tls_backend.take(t->session, t->out, sizeof(t->out));
            if(t->out_len == 0) return;
        }
        long n = c->mgr->net->send(c->fd, t->out + t->out_ofs, t->out_len - t->out_ofs);
        if(n < 0) {
            c->is_closing = 1;
            return;
        }
        if(n == 0) return;
        t->out_ofs += (size_t)n;
    }
}

/* Records from the socket into the session. */
void pull(struct mg_connection* c, TlsConn* t) {
    if(c->rtls.size < MG_IO_SIZE) mg_iobuf_resize(&c->rtls, MG_IO_SIZE);
    // At most eight reads per turn, so one busy peer cannot hold up the poll of the other
    // connections.
    for(int i = 0; i < 8; i++) {
        long n = c->mgr->net->recv(c->fd, c->rtls.buf, c->rtls.size);
        if(n < 0) t->peer_closed = true;
        if(n <= 0) break;
        mg_tls_backend.feed(t->session, c->rtls.buf, (size_t)n);
    }
}

/* Plaintext into c->recv, up to the connection's limit. */
void decrypt(struct mg_connection* c, TlsConn* t) {
    // The limit is fixed for the whole call, but the MG_EV_READ handler may consume c->recv and so
    // make room for another round. Plaintext beyond the limit stays in the session until a later
    // poll.
    size_t limit = mg_conn_recv_limit(c);
    for(;;) {
        if(c->is_draining) c->recv.len = 0; // nobody reads it
        if(c->recv.len >= limit) return;
        if(c->recv.size - c->recv.len < MG_IO_SIZE) mg_iobuf_resize(&c->recv, c->recv.len + MG_IO_SIZE);
        size_t room = c->recv.size - c->recv.len;
        // The buffer may be larger than the limit allows: with a limit of 10000 and 9000 bytes
        // held, only 1000 more are read, whatever the spare capacity.
        if(room > limit - c->recv.len) room = limit - c->recv.len;
        long n = mg_tls_backend.read(t->session, c->recv.buf + c->recv.len, room);
        if(n < 0) {
            c->is_closing = 1;
            return;
        }
        if(n == 0) return;
        c->recv.len += (size_t)n;
        if(!c->is_draining) mg_call(c, MG_EV_READ, &n);
        if(c->is_closing) return;
    }
}

} // namespace

extern "C" {

bool mg_url_is_ssl(const char* url) {
    return strncmp(url, "https:", 6) == 0 || strncmp(url, "wss:", 4) == 0 || strncmp(url, "mqtts:", 6) == 0;
}

void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts) {
    if(c->tls != nullptr) {
        mg_error(c, "TLS: already set up");
        return;
    }
    MgTlsBackendConfig config = {};
    char* ca_file = nullptr;
    size_t ca_file_len = 0;
    // CA text in memory wins over ca_file, which is read only when ca is empty.
    if(opts->ca.len > 0) {
        config.ca = opts->ca.buf;
        config.ca_len = opts->ca.len;
    } else if(opts->ca_file != nullptr) {
        ca_file = read_file(opts->fs, opts->ca_file, &ca_file_len);
        if(ca_file == nullptr) {
            mg_error(c, "TLS: cannot read CA file %s", opts->ca_file);
            return;
        }
        config.ca = ca_file;
        config.ca_len = ca_file_len;
    }
    char name[256] = "";
    // The name is copied to give it a terminator, so 255 bytes is the longest accepted.
    if(opts->name.len >= sizeof(name)) {
        mg_free(ca_file);
        mg_error(c, "TLS: host name too long");
        return;
    }
    if(opts->name.len > 0) memcpy(name, opts->name.buf, opts->name.len);
    config.skip_verification = opts->skip_verification != 0;
    // Verification needs both a CA and a name to compare with the certificate. Lacking either, the
    // connection fails here rather than going on unverified.
    if(!config.skip_verification && (config.ca == nullptr || name[0] == '\0')) {
        mg_free(ca_file);
        mg_error(c, "TLS: %s", config.ca == nullptr ? "no CA to verify the peer" : "no host name to verify");
        return;
    }
    config.name = name[0] ? name : nullptr;
    config.cert = opts->cert.len ? opts->cert.buf : nullptr;
    config.cert_len = opts->cert.len;
    config.key = opts->key.len ? opts->key.buf : nullptr;
    config.key_len = opts->key.len;
    config.signer = opts->signer;
    config.alpn = opts->alpn;
    config.min_version = opts->min_version;
    char error[128] = "";
    void* session = mg_tls_backend.create(&config, error, sizeof(error));
    // The CA text is parsed during create, so the file's copy can go whether or not a session came
    // back.
    mg_free(ca_file);
    if(session == nullptr) {
        mg_error(c, "TLS: %s", error);
        return;
    }
    auto* t = static_cast<TlsConn*>(mg_calloc(1, sizeof(TlsConn)));
    t->session = session;
    c->tls = t;
    c->is_tls = 1;
    // Nothing is sent yet: this flag makes mg_tls_poll_io run the handshake on its next turns.
    c->is_tls_hs = 1;
    MG_DEBUG(("%lu TLS to %s", c->id, name[0] ? name : "(unverified peer)"));
}

void mg_tls_free(struct mg_connection* c) {
    auto* t = static_cast<TlsConn*>(c->tls);
    if(t == nullptr) return;
    mg_tls_backend.free(t->session);
    mg_free(t);
    c->tls = nullptr;
}

// Output can wait in two places: the unwritten rest of out, and records the session has not yet
// handed over. Both must be empty before nothing is pending.
bool mg_tls_pending_out(const struct mg_connection* c) {
    auto* t = static_cast<const TlsConn*>(c->tls);
    return t != nullptr && (t->out_ofs < t->out_len || mg_tls_backend.pending(t->session) > 0);
}

void mg_tls_poll_io(struct mg_connection* c) {
    auto* t = static_cast<TlsConn*>(c->tls);
    if(t == nullptr || c->fd == nullptr) return;
    if(c->is_readable) {
        c->is_readable = 0; // read once per turn
        pull(c, t);
    }
    if(c->is_tls_hs) {
        char error[128] = "";
        int r = mg_tls_backend.handshake(t->session, error, sizeof(error));
        // Flushing before looking at r also sends the handshake's own messages, including the last
        // one when r is 1.
        flush(c, t); // an alert tells the peer why
        if(r < 0) {
            mg_error(c, "TLS handshake failed: %s", error);
            return;
        }
        if(r == 0) {
            if(t->peer_closed) mg_error(c, "TLS handshake failed: the peer closed the connection");
            return;
        }
        c->is_tls_hs = 0;
        MG_DEBUG(("%lu TLS handshake done", c->id));
        mg_call(c, MG_EV_TLS_HS, nullptr);
        // The handler may have closed the connection, in which case no data is moved.
        if(c->is_closing) return;
    }
    decrypt(c, t);
    // Each round hands over one piece, removes it from c->send and reports it. With the host
    // session, 40000 bytes go as 16384, 16384 and 7232. Stopping while records are pending keeps
    // the backlog in c->send instead of growing it inside the session.
    while(!c->is_closing && c->send.len > 0) {
        long n = mg_tls_backend.write(t->session, c->send.buf, c->send.len);
        if(n < 0) {
            mg_error(c, "TLS write failed");
            return;
        }
        if(n == 0) break;
        mg_iobuf_del(&c->send, 0, (size_t)n);
        mg_call(c, MG_EV_WRITE, &n);
        flush(c, t);
        if(mg_tls_pending_out(c)) break; // the socket is full: the rest waits
    }
    // Reading or a handler can leave records even when c->send was empty, so this flush runs
    // regardless.
    flush(c, t);
    if(t->peer_closed) c->is_closing = 1;
}

} // extern "C"
