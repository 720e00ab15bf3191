#pragma once
/* The co-processor's key store and its user-data area: channel 7 (TLS
 * signing: certificates of slots 0 and 1, ECDSA P-256 signatures with the
 * slot-1 key over SHA-256 of the bytes sent) and channel 6 (the 20 480-byte
 * area read, wiped and written in 512-byte chunks for the board's backup).
 * The key material lives inside the area, so a wiped area signs nothing
 * until it is written back. The area is kept in a file when one is given. */
#include "copro.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace copro {

constexpr size_t user_data_size = 20480;
constexpr size_t user_data_chunk = 512;
constexpr size_t backup_event_size = 524;
constexpr size_t tls_message_header = 12;
constexpr size_t tls_message_max_data = 800;

enum : uint32_t {
    TlsSignRequest = 0,
    TlsSignResponse = 1,
    TlsCertRequest = 2,
    TlsCertResponse = 3,
    TlsError = 0xFFFFFFFF,
};

enum : uint32_t {
    BackupRead = 0,
    BackupWrite = 1,
    BackupNwpInit = 2,
    BackupNwpDeinit = 3,
    BackupWipe = 4,
    BackupAsk = 5,
    BackupNack = 6,
};

class KeyStore {
public:
    /* `file` holds the area across runs (created zeroed when missing); empty: memory only. */
    explicit KeyStore(std::string file = {});

    /* Puts a certificate (PEM) and, for a signing slot, its private key
     * (PEM; may be empty) into slot 0 or 1 of the area. */
    bool provision(unsigned slot, const std::string& cert_pem, const std::string& key_pem);
    /* The slot's certificate (DER), empty when the slot holds none. */
    std::vector<uint8_t> certificate(unsigned slot) const;
    /* SHA-256 of `data` signed with the slot's key: a DER ECDSA signature, empty on failure. */
    std::vector<uint8_t> sign(unsigned slot, const uint8_t* data, size_t size) const;

    std::vector<uint8_t> area() const;
    bool write(size_t address, const uint8_t* data, size_t size);
    void wipe();
    bool equals(const std::vector<uint8_t>& other) const;

private:
    void save_locked() const;
    std::string file_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> area_;
};

/* Channel 7. */
class TlsCryptoChannel : public Channel {
public:
    explicit TlsCryptoChannel(std::shared_ptr<KeyStore> store);
    KeyStore* store() const {
        return store_.get();
    }
    const char* name() const override {
        return "TlsCrypto";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    /* A fault: answers wait this long (a slow or stuck co-processor). */
    void set_answer_delay(std::chrono::milliseconds delay);
    /* A fault: the next answer is preceded by one that belongs to no request. */
    void inject_stray_answer() {
        stray_ = true;
    }
    uint32_t requests() const {
        return requests_;
    }

private:
    std::shared_ptr<KeyStore> store_;
    std::atomic<int64_t> delay_ms_{0};
    std::atomic<uint32_t> requests_{0};
    std::atomic<bool> stray_{false};
};

/* Channel 6. */
class CryptoBackupChannel : public Channel {
public:
    explicit CryptoBackupChannel(std::shared_ptr<KeyStore> store);
    const char* name() const override {
        return "CryptoBackup";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;
    /* A fault: the area read sends only this many chunks (40: all). */
    void set_read_chunks(unsigned chunks);
    /* A fault: the Nth write after this call (1: the next) is refused. */
    void set_nack_write(unsigned nth);

private:
    void answer(uint32_t cmd, uint32_t address = 0, const uint8_t* data = nullptr, size_t size = 0);
    std::shared_ptr<KeyStore> store_;
    bool open_ = false;
    std::atomic<unsigned> read_chunks_{user_data_size / user_data_chunk};
    std::atomic<unsigned> nack_write_{0};
};

} // namespace copro
