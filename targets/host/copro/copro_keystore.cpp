/*
 * Keeps certificates and keys in one flat byte area and serves it over two channels. provision
 * parses PEM and writes a slot record; certificate and sign read such records back through
 * slot_parts, which treats a missing or inconsistent record as empty. TlsCryptoChannel turns
 * requests into those calls, while CryptoBackupChannel reads, wipes and rewrites the same kind of
 * area as raw bytes, without knowing about slots. The KeyStore mutex guards the area, and each
 * change is saved to the file, if there is one, before the lock is released.
 */
#include "copro_keystore.h"

#include <intercom_frame.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace copro {

namespace {

/* Layout of the area: "PKS1", then one record per slot at a fixed offset:
 * certificate length and key length (16-bit little-endian), the certificate
 * (DER) and the key (PKCS#8 DER). */
constexpr char magic[4] = {'P', 'K', 'S', '1'};
constexpr size_t slot_offset = 16;
// Slot 0 starts at byte 16 and slot 1 at 16 + 4096 = 4112, so the records end at 8208, well inside
// the 20480-byte area.
constexpr size_t slot_size = 4096;
constexpr unsigned slot_count = 2;

uint32_t le32(const uint8_t* p) {
    // The top byte is widened before its shift, because shifting it as an int could reach the sign
    // bit.
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void put_le32(uint8_t* p, uint32_t v) {
    for(int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes a deleter type out of a C free function. F is part of the type, so the unique_ptr stores
// no function pointer, but F has to return void.
template <typename T, void (*F)(T*)>
struct Free {
    void operator()(T* p) const {
        F(p);
    }
};
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;

} // namespace

KeyStore::KeyStore(std::string file)
    : file_(std::move(file))
    , area_(user_data_size, 0) {
    if(file_.empty()) return;
    std::ifstream in(file_, std::ios::binary);
    if(in) {
        // A file shorter than the area leaves the remaining bytes zero, as the constructor set
        // them.
        in.read(reinterpret_cast<char*>(area_.data()), static_cast<std::streamsize>(area_.size()));
    } else {
        std::lock_guard<std::mutex> guard(mutex_);
        save_locked();
    }
}

// The caller holds mutex_. If the stream reports a failure, the old file stays in place while the
// area in memory keeps the change.
void KeyStore::save_locked() const {
    if(file_.empty()) return;
    // Written whole to a temporary first: a crash leaves the old area or the new one.
    std::string tmp = file_ + ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename puts the file in
        // place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(area_.data()), static_cast<std::streamsize>(area_.size()));
        if(!out) return;
    }
    std::rename(tmp.c_str(), file_.c_str());
}

// Parsing and size checks come before the lock, so a refused certificate or key leaves the area
// untouched. An empty key_pem stores a certificate that can be served but cannot sign.
bool KeyStore::provision(unsigned slot, const std::string& cert_pem, const std::string& key_pem) {
    if(slot >= slot_count) return false;
    BioPtr bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if(!cert) return false;
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the output buffer and the caller frees it. A failed
    // encoding gives an empty vector, which the size check below refuses.
    int cert_len = i2d_X509(cert.get(), &der);
    std::vector<uint8_t> cert_der(der, der + (cert_len > 0 ? cert_len : 0));
    OPENSSL_free(der);
    std::vector<uint8_t> key_der;
    if(!key_pem.empty()) {
        BioPtr kbio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
        KeyPtr key(PEM_read_bio_PrivateKey(kbio.get(), nullptr, nullptr, nullptr));
        if(!key) return false;
        unsigned char* kder = nullptr;
        int key_len = i2d_PrivateKey(key.get(), &kder);
        if(key_len <= 0) return false;
        key_der.assign(kder, kder + key_len);
        OPENSSL_free(kder);
    }
    // The certificate must fit into one TLS answer of 800 bytes, and the four length bytes,
    // certificate and key together into one slot. The key has no limit of its own.
    if(cert_der.empty() || cert_der.size() > tls_message_max_data || 4 + cert_der.size() + key_der.size() > slot_size)
        return false;
    std::lock_guard<std::mutex> guard(mutex_);
    // Written on each call, because a new or wiped area has no magic and slot_parts would find
    // nothing in it.
    memcpy(area_.data(), magic, sizeof(magic));
    uint8_t* p = area_.data() + slot_offset + slot * slot_size;
    // Clearing the slot first keeps the tail of a longer earlier record, perhaps key bytes, from
    // surviving.
    memset(p, 0, slot_size);
    // Low byte first: a certificate of 600 bytes (0x0258) stores 0x58, then 0x02.
    p[0] = static_cast<uint8_t>(cert_der.size());
    p[1] = static_cast<uint8_t>(cert_der.size() >> 8);
    p[2] = static_cast<uint8_t>(key_der.size());
    p[3] = static_cast<uint8_t>(key_der.size() >> 8);
    memcpy(p + 4, cert_der.data(), cert_der.size());
    if(!key_der.empty()) memcpy(p + 4 + cert_der.size(), key_der.data(), key_der.size());
    save_locked();
    return true;
}

namespace {

/* The slot's certificate and key as they lie in the area (empty when absent or damaged). */
void slot_parts(const std::vector<uint8_t>& area, unsigned slot, std::vector<uint8_t>* cert, std::vector<uint8_t>* key) {
    // On each early return the outputs stay as they were, so callers pass empty vectors and read
    // empty as absent.
    if(slot >= slot_count || memcmp(area.data(), magic, sizeof(magic)) != 0) return;
    const uint8_t* p = area.data() + slot_offset + slot * slot_size;
    size_t cert_len = p[0] | p[1] << 8;
    size_t key_len = p[2] | p[3] << 8;
    // The lengths are checked again here because the backup channel can write arbitrary bytes into
    // the area, and they must not lead past the slot.
    if(cert_len == 0 || 4 + cert_len + key_len > slot_size) return;
    if(cert) cert->assign(p + 4, p + 4 + cert_len);
    if(key) key->assign(p + 4 + cert_len, p + 4 + cert_len + key_len);
}

} // namespace

std::vector<uint8_t> KeyStore::certificate(unsigned slot) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<uint8_t> cert;
    slot_parts(area_, slot, &cert, nullptr);
    return cert;
}

std::vector<uint8_t> KeyStore::sign(unsigned slot, const uint8_t* data, size_t size) const {
    std::vector<uint8_t> key_der;
    {
        // The key is copied out under the lock, so the slower signing does not hold up other users
        // of the store.
        std::lock_guard<std::mutex> guard(mutex_);
        slot_parts(area_, slot, nullptr, &key_der);
    }
    if(key_der.empty()) return {};
    // d2i_AutoPrivateKey advances the pointer it is given, hence the separate variable.
    const unsigned char* p = key_der.data();
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_der.size())));
    // provision accepts other key types too, but only an EC key signs here.
    if(!key || !EVP_PKEY_is_a(key.get(), "EC")) return {};
    MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t len = 0;
    // The call without a buffer yields the largest possible length. A DER ECDSA signature varies
    // in size, so the vector is cut to the real length after the second call.
    if(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
       EVP_DigestSign(ctx.get(), nullptr, &len, data, size) != 1)
        return {};
    std::vector<uint8_t> sig(len);
    if(EVP_DigestSign(ctx.get(), sig.data(), &len, data, size) != 1) return {};
    sig.resize(len);
    return sig;
}

std::vector<uint8_t> KeyStore::area() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return area_;
}

bool KeyStore::write(size_t address, const uint8_t* data, size_t size) {
    // Comparing with the space left avoids a sum that could wrap. At address 20224 only 256 bytes
    // remain, so a 512-byte write is refused.
    if(address > user_data_size || size > user_data_size - address) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    memcpy(area_.data() + address, data, size);
    save_locked();
    return true;
}

void KeyStore::wipe() {
    std::lock_guard<std::mutex> guard(mutex_);
    // This clears the magic as well, which is why both slots read as empty afterwards.
    std::fill(area_.begin(), area_.end(), 0);
    save_locked();
}

bool KeyStore::equals(const std::vector<uint8_t>& other) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return area_ == other;
}

/* ---- Channel 7 ---- */

TlsCryptoChannel::TlsCryptoChannel(std::shared_ptr<KeyStore> store)
    : Channel(IntercomChannelIdTlsCrypto)
    , store_(std::move(store)) {
}

void TlsCryptoChannel::set_answer_delay(std::chrono::milliseconds delay) {
    delay_ms_ = delay.count();
}

// Any message with a full header gets an answer, with TlsError as the default for an unknown type,
// a signature from a slot other than 1 or an empty slot. Only a shorter one is dropped silently
// towards the board, as it has no complete slot and sequence number to echo.
void TlsCryptoChannel::on_receive(const uint8_t* data, size_t size) {
    requests_++;
    if(size < tls_message_header) {
        copro()->log("TlsCrypto: message of " + std::to_string(size) + " bytes dropped");
        return;
    }
    uint32_t type = le32(data);
    uint32_t data_size = le32(data + 4);
    uint8_t slot = data[8];
    std::vector<uint8_t> answer;
    uint32_t answer_type = TlsError;
    if(data_size > tls_message_max_data || size != tls_message_header + data_size) {
        copro()->log("TlsCrypto: size mismatch");
    } else if(type == TlsSignRequest && slot == 1) {
        answer = store_->sign(slot, data + tls_message_header, data_size);
        if(!answer.empty()) answer_type = TlsSignResponse;
    } else if(type == TlsCertRequest && data_size == 0) {
        answer = store_->certificate(slot);
        if(!answer.empty()) answer_type = TlsCertResponse;
    }
    if(answer_type == TlsError) answer.clear();
    std::vector<uint8_t> message(tls_message_header + answer.size(), 0);
    put_le32(message.data(), answer_type);
    put_le32(message.data() + 4, static_cast<uint32_t>(answer.size()));
    message[8] = slot;
    memcpy(message.data() + 9, data + 9, 3); // the board's sequence number
    // exchange reads and clears the flag in one step, so one injection affects one answer. The
    // stray is copied before the payload goes in, so it carries zeros there, and it is sent
    // without the configured delay.
    if(stray_.exchange(false)) {
        // A fault: an answer that belongs to no request goes first.
        std::vector<uint8_t> stray = message;
        stray[9] ^= 0x5a;
        copro()->send(id(), stray.data(), stray.size());
    }
    if(!answer.empty()) memcpy(message.data() + tls_message_header, answer.data(), answer.size());
    copro()->send(id(), message.data(), message.size(), std::chrono::milliseconds(delay_ms_.load()));
}

/* ---- Channel 6 ---- */

CryptoBackupChannel::CryptoBackupChannel(std::shared_ptr<KeyStore> store)
    : Channel(IntercomChannelIdCryptoBackup)
    , store_(std::move(store)) {
}

void CryptoBackupChannel::set_read_chunks(unsigned chunks) {
    read_chunks_ = chunks;
}

void CryptoBackupChannel::set_nack_write(unsigned nth) {
    nack_write_ = nth;
}

void CryptoBackupChannel::on_reset() {
    open_ = false;
}

// The event always has its full 524 bytes: 12 of header and room for one 512-byte chunk, zero
// where unused. A larger size would overrun it.
void CryptoBackupChannel::answer(uint32_t cmd, uint32_t address, const uint8_t* data, size_t size) {
    uint8_t event[backup_event_size] = {};
    put_le32(event, cmd);
    put_le32(event + 4, address);
    put_le32(event + 8, static_cast<uint32_t>(size));
    if(size > 0) memcpy(event + 12, data, size);
    copro()->send(id(), event, sizeof(event));
}

// Successful commands return from their case; a break leads to the single BackupNack at the end.
// Read, wipe and write need a BackupNwpInit first, and a reset closes the channel again.
void CryptoBackupChannel::on_receive(const uint8_t* data, size_t size) {
    if(size != backup_event_size) {
        copro()->log("CryptoBackup: event of " + std::to_string(size) + " bytes dropped");
        return;
    }
    uint32_t cmd = le32(data);
    uint32_t address = le32(data + 4);
    uint32_t data_size = le32(data + 8);
    switch(cmd) {
    case BackupNwpInit:
        open_ = true;
        answer(BackupAsk);
        return;
    case BackupNwpDeinit:
        answer(open_ ? BackupAsk : BackupNack);
        open_ = false;
        return;
    case BackupRead: {
        if(!open_) break;
        answer(BackupAsk);
        // A snapshot, so writes made while the chunks go out do not mix into this read.
        std::vector<uint8_t> area = store_->area();
        unsigned chunks = read_chunks_;
        // The second test caps the fault setting at the area's end: chunk 39 starts at 19968 and
        // is the last one.
        for(unsigned i = 0; i < chunks && i * user_data_chunk < user_data_size; i++) {
            answer(BackupRead, i * user_data_chunk, area.data() + i * user_data_chunk, user_data_chunk);
        }
        return;
    }
    case BackupWipe:
        if(!open_) break;
        store_->wipe();
        answer(BackupAsk);
        return;
    case BackupWrite: {
        if(!open_ || data_size > user_data_chunk) break;
        unsigned nth = nack_write_;
        // Counts down over writes that pass the check above. Set to 3, it goes to 2, then 1, and
        // the third write is refused as it reaches 0, which turns the fault off.
        if(nth > 0) {
            nack_write_ = nth - 1;
            if(nth == 1) break;
        }
        if(!store_->write(address, data + 12, data_size)) break;
        answer(BackupAsk);
        return;
    }
    default:
        break;
    }
    answer(BackupNack);
}

} // namespace copro
