/* The host build's TLS library: OpenSSL 3 over memory BIOs. A client key
 * held elsewhere signs through an EC key method that calls the signer with
 * the digest, or, for a signer that takes the unhashed content, through a
 * key method of its own (attached to that key alone by an engine) whose
 * one-shot sign hands the content over as TLS gives it. */
#define OPENSSL_SUPPRESS_DEPRECATED 1 // EC_KEY_METHOD: the way to put a foreign signer behind a key
#include "mg_tls_backend.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <string.h>

namespace {

// ssl owns both BIOs once SSL_set_bio has run, so in and out are only borrowed here. ctx and key
// are references of the session's own, released separately in session_free.
struct Session {
    SSL_CTX* ctx;
    SSL* ssl;
    BIO* in;  // records from the peer
    BIO* out; // records for the peer
    EVP_PKEY* key;
};

// Appends the oldest queued OpenSSL reason, if there is one: "bad client key" alone, or "bad
// client key: " and the reason. The queue is then emptied so that a later call does not report it
// again.
void set_error(char* error, size_t size, const char* what) {
    unsigned long code = ERR_get_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    snprintf(error, size, "%s%s%s", what, reason ? ": " : "", reason ? reason : "");
    ERR_clear_error();
}

/* ---- A signer's key ---- */

int signer_index() {
    // The slot is allocated once per process. signer_key stores the signer under it, and both
    // signing paths find it there.
    static int index = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// len goes in as the room in sig, the largest signature for this key, and comes back as the length
// written. The signature must be DER, since signer_sign_sig parses it as such. *siglen is left
// alone on failure.
int signer_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, const BIGNUM*,
                const BIGNUM*, EC_KEY* key) {
    auto* signer = static_cast<const struct mg_tls_signer*>(EC_KEY_get_ex_data(key, signer_index()));
    size_t len = (size_t)ECDSA_size(key);
    if(signer == nullptr || !signer->sign(signer->context, dgst, (size_t)dlen, sig, &len)) return 0;
    *siglen = (unsigned int)len;
    return 1;
}

// The variant for callers that want the r and s pair: it signs into a local buffer and decodes the
// result, which the caller then owns. The buffer holds even a P-521 signature of 139 bytes; a key
// with larger signatures is refused. kinv and r have no effect, as the signer makes its own nonce.
ECDSA_SIG* signer_sign_sig(const unsigned char* dgst, int dlen, const BIGNUM* kinv, const BIGNUM* r, EC_KEY* key) {
    unsigned char der[160];
    unsigned int len = 0;
    if((size_t)ECDSA_size(key) > sizeof(der) || !signer_sign(0, dgst, dlen, der, &len, kinv, r, key)) return nullptr;
    const unsigned char* p = der;
    return d2i_ECDSA_SIG(nullptr, &p, (long)len);
}

const EC_KEY_METHOD* signer_method() {
    static EC_KEY_METHOD* method = [] {
        // Starting from OpenSSL's own method replaces signing alone; the other EC operations stay
        // as they were. The method is built once and never freed, because keys keep pointing to
        // it.
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        EC_KEY_METHOD_set_sign(m, signer_sign, nullptr, signer_sign_sig);
        return m;
    }();
    return method;
}

/* One-shot signing of the unhashed content: TLS 1.3 signs with
 * EVP_DigestSign, which hands a key method's digestsign the whole content. */
int content_digestsign(EVP_MD_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen) {
    EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(EVP_MD_CTX_get_pkey_ctx(ctx));
    const EC_KEY* ec = pkey ? EVP_PKEY_get0_EC_KEY(pkey) : nullptr;
    if(ec == nullptr) return 0;
    // A null sig asks for the size only: the answer is an upper bound, and the signer is not
    // called.
    if(sig == nullptr) {
        *siglen = (size_t)ECDSA_size(ec);
        return 1;
    }
    const EVP_MD* md = EVP_MD_CTX_get0_md(ctx);
    if(md == nullptr || EVP_MD_get_type(md) != NID_sha256) return 0; // the key signs over SHA-256 only
    auto* signer = static_cast<const struct mg_tls_signer*>(EC_KEY_get_ex_data(ec, signer_index()));
    // On entry *siglen is the room in sig; it is replaced by the real length only after the signer
    // succeeds.
    size_t len = *siglen;
    if(signer == nullptr || signer->sign_content == nullptr ||
       !signer->sign_content(signer->context, tbs, tbslen, sig, &len))
        return 0;
    *siglen = len;
    return 1;
}

const EVP_PKEY_METHOD* content_method() {
    static EVP_PKEY_METHOD* method = [] {
        EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(EVP_PKEY_EC, 0);
        // Copying the built-in EC method first keeps its other operations, so only the one-shot
        // digest signing differs.
        EVP_PKEY_meth_copy(m, EVP_PKEY_meth_find(EVP_PKEY_EC));
        EVP_PKEY_meth_set_digestsign(m, content_digestsign);
        return m;
    }();
    return method;
}

int content_pkey_meths(ENGINE*, EVP_PKEY_METHOD** pmeth, const int** nids, int nid) {
    static const int ids[] = {EVP_PKEY_EC};
    // OpenSSL calls this in two ways. With pmeth null it wants the list of key types and their
    // count, here 1; otherwise it wants the method for nid, with 0 returned when there is none.
    if(pmeth == nullptr) {
        *nids = ids;
        return 1;
    }
    *pmeth = nid == EVP_PKEY_EC ? const_cast<EVP_PKEY_METHOD*>(content_method()) : nullptr;
    return *pmeth != nullptr;
}

/* Never registered as a default: only keys given it explicitly use its key method. */
ENGINE* content_engine() {
    static ENGINE* engine = [] {
        ENGINE* e = ENGINE_new();
        ENGINE_set_id(e, "mg-tls-signer");
        ENGINE_set_name(e, "keys held elsewhere, signing TLS content");
        ENGINE_set_pkey_meths(e, content_pkey_meths);
        return e;
    }();
    return engine;
}

/* The certificate's public key, signing through `signer`. */
EVP_PKEY* signer_key(X509* cert, const struct mg_tls_signer* signer) {
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    // A key that is not EC, such as RSA, gives null here and ends as "bad client key". The
    // reference taken passes to key in EVP_PKEY_assign_EC_KEY, so freeing key releases it.
    EC_KEY* ec = pub ? EVP_PKEY_get1_EC_KEY(pub) : nullptr;
    if(ec == nullptr) return nullptr;
    EC_KEY_set_method(ec, signer_method());
    // Only the pointer is stored, so the signer must outlive every session made with it.
    EC_KEY_set_ex_data(ec, signer_index(), const_cast<struct mg_tls_signer*>(signer));
    EVP_PKEY* key = EVP_PKEY_new();
    EVP_PKEY_assign_EC_KEY(key, ec);
    // The engine is attached only for a signer that has sign_content. content_digestsign still
    // finds that signer through the EC key's slot, so the slot is needed on both paths.
    if(signer->sign_content != nullptr && EVP_PKEY_set1_engine(key, content_engine()) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

/* ---- Sessions ---- */

bool load_cas(SSL_CTX* ctx, const char* pem, size_t len) {
    // Adds each certificate of the PEM text to the context's store, which takes its own reference.
    // One accepted certificate is enough for success; text without a readable one fails.
    BIO* bio = BIO_new_mem_buf(pem, (int)len);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int count = 0;
    while(X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if(X509_STORE_add_cert(store, cert) == 1) count++;
        X509_free(cert);
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(bio);
    return count > 0;
}

/* "a,b" in the wire form of ALPN. */
bool set_alpn(SSL* ssl, const char* list) {
    unsigned char wire[256];
    size_t len = 0;
    const char* p = list;
    while(*p) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        // Each name gets a length byte in front: "h2,http/1.1" becomes 2, h2, 8, http/1.1, 12
        // bytes in all. An empty name, as in "a,,b", is refused, as is a list that would overrun
        // wire.
        if(n == 0 || n > 255 || len + 1 + n > sizeof(wire)) return false;
        wire[len++] = (unsigned char)n;
        memcpy(wire + len, p, n);
        len += n;
        p += n + (comma ? 1 : 0);
    }
    // SSL_set_alpn_protos returns 0 on success, unlike most OpenSSL calls.
    return len > 0 && SSL_set_alpn_protos(ssl, wire, (unsigned)len) == 0;
}

// Accepts a partly built session, since session_create calls it from its failure exits with some
// members still null.
void session_free(void* s) {
    auto* session = static_cast<Session*>(s);
    if(session == nullptr) return;
    if(session->ssl) SSL_free(session->ssl); // frees both BIOs
    if(session->ctx) SSL_CTX_free(session->ctx);
    if(session->key) EVP_PKEY_free(session->key);
    delete session;
}

void* session_create(const MgTlsBackendConfig* config, char* error, size_t size) {
    ERR_clear_error();
    // The braces set the members to null, which session_free relies on when a later step fails.
    auto* s = new Session{};
    s->ctx = SSL_CTX_new(TLS_client_method());
    if(s->ctx == nullptr) {
        set_error(error, size, "no TLS context");
        session_free(s);
        return nullptr;
    }
    // Any min_version other than MG_TLS_VERSION_1_3 gives a floor of TLS 1.2.
    SSL_CTX_set_min_proto_version(
        s->ctx, config->min_version == MG_TLS_VERSION_1_3 ? TLS1_3_VERSION : TLS1_2_VERSION);
    if(!config->skip_verification) {
        if(!load_cas(s->ctx, config->ca, config->ca_len)) {
            snprintf(error, size, "no CA certificate in the CA text");
            session_free(s);
            return nullptr;
        }
        SSL_CTX_set_verify(s->ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(s->ctx, SSL_VERIFY_NONE, nullptr);
    }
    // SSL_new copies the version floor and verify mode from the context, so both must be set
    // before it.
    s->ssl = SSL_new(s->ctx);
    s->in = BIO_new(BIO_s_mem());
    s->out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(s->in, -1); // no records yet is "retry", not the end
    SSL_set_bio(s->ssl, s->in, s->out);
    SSL_set_connect_state(s->ssl);
    const char* name = config->name;
    bool address = false;
    if(name != nullptr) {
        // This parses only a literal IP address. The outcome decides whether SNI is sent and
        // whether the certificate is matched by address or by host name; the error left by a host
        // name is then cleared.
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name);
        address = ip != nullptr;
        ASN1_OCTET_STRING_free(ip);
        ERR_clear_error();
    }
    if(name != nullptr && !address) SSL_set_tlsext_host_name(s->ssl, name); // SNI names hosts only
    if(name != nullptr && !config->skip_verification) {
        X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
        int ok = address ? X509_VERIFY_PARAM_set1_ip_asc(param, name) : SSL_set1_host(s->ssl, name);
        if(ok != 1) {
            set_error(error, size, "bad host name");
            session_free(s);
            return nullptr;
        }
    }
    if(config->alpn != nullptr && !set_alpn(s->ssl, config->alpn)) {
        snprintf(error, size, "bad ALPN list");
        session_free(s);
        return nullptr;
    }
    if(config->cert != nullptr) {
        BIO* bio = BIO_new_mem_buf(config->cert, (int)config->cert_len);
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        // The certificate goes in before the key, so that SSL_use_PrivateKey can refuse a key that
        // does not match it.
        if(cert == nullptr || SSL_use_certificate(s->ssl, cert) != 1) {
            BIO_free(bio);
            X509_free(cert);
            set_error(error, size, "bad client certificate");
            session_free(s);
            return nullptr;
        }
        // Certificates after the first are its chain, sent with it.
        while(X509* link = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            // The add1 form takes its own reference, so link is still released here.
            SSL_add1_chain_cert(s->ssl, link);
            X509_free(link);
        }
        ERR_clear_error(); // the end of the text reads as an error
        BIO_free(bio);
        // A PEM key wins over a signer. A certificate with neither leaves s->key null and is
        // refused below.
        if(config->key != nullptr) {
            bio = BIO_new_mem_buf(config->key, (int)config->key_len);
            s->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        } else if(config->signer != nullptr) {
            s->key = signer_key(cert, config->signer);
        }
        X509_free(cert);
        if(s->key == nullptr || SSL_use_PrivateKey(s->ssl, s->key) != 1) {
            set_error(error, size, "bad client key");
            session_free(s);
            return nullptr;
        }
        // A key that signs the content itself does ECDSA P-256 with SHA-256 and nothing else.
        if(config->key == nullptr && config->signer != nullptr && config->signer->sign_content != nullptr &&
           SSL_set1_client_sigalgs_list(s->ssl, "ECDSA+SHA256") != 1) {
            set_error(error, size, "no signature algorithm for the client key");
            session_free(s);
            return nullptr;
        }
    }
    return s;
}

int session_handshake(void* p, char* error, size_t size) {
    auto* s = static_cast<Session*>(p);
    // SSL_get_error also looks at the thread's error queue, so an old entry could turn a plain
    // "need more records" into a failure. The read and write functions clear it for the same
    // reason.
    ERR_clear_error();
    int r = SSL_do_handshake(s->ssl);
    if(r == 1) return 1;
    int e = SSL_get_error(s->ssl, r);
    if(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    long verify = SSL_get_verify_result(s->ssl);
    // A rejected certificate has a more useful text than the general error queue, so it is
    // reported first.
    if(verify != X509_V_OK) {
        snprintf(error, size, "certificate verify failed: %s", X509_verify_cert_error_string(verify));
        ERR_clear_error();
    } else {
        set_error(error, size, "protocol error");
    }
    return -1;
}

long session_read(void* p, void* buf, size_t len) {
    auto* s = static_cast<Session*>(p);
    ERR_clear_error();
    // The cap keeps the length within int; the caller simply reads again for the rest.
    int n = SSL_read(s->ssl, buf, len > 0x40000000 ? 0x40000000 : (int)len);
    if(n > 0) return n;
    int e = SSL_get_error(s->ssl, n);
    if(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    ERR_clear_error();
    // A normal close by the peer and a broken record both end here, and the caller treats them
    // alike.
    return -1;
}

long session_write(void* p, const void* buf, size_t len) {
    auto* s = static_cast<Session*>(p);
    ERR_clear_error();
    // 16384 bytes is the most plaintext one TLS record carries. A larger buffer is accepted in
    // part, and the caller offers the rest again.
    int n = SSL_write(s->ssl, buf, len > 16384 ? 16384 : (int)len);
    if(n > 0) return n;
    int e = SSL_get_error(s->ssl, n);
    if(e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
    ERR_clear_error();
    return -1;
}

void session_feed(void* p, const void* buf, size_t len) {
    BIO_write(static_cast<Session*>(p)->in, buf, (int)len);
}

size_t session_take(void* p, void* buf, size_t len) {
    int n = BIO_read(static_cast<Session*>(p)->out, buf, (int)len);
    // An empty BIO reports a negative count, which becomes the 0 that ends the loop in flush.
    return n > 0 ? (size_t)n : 0;
}

size_t session_pending(void* p) {
    return BIO_ctrl_pending(static_cast<Session*>(p)->out);
}

} // namespace

// The initialisers are positional and must keep the order of the members in MgTlsBackend.
extern "C" const MgTlsBackend mg_tls_backend = {
    session_create,
    session_handshake,
    session_read,
    session_write,
    session_feed,
    session_take,
    session_pending,
    session_free,
};
