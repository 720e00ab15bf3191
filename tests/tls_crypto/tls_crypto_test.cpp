/* The TLS signing client against the co-processor simulator's key store,
 * provisioned with a test PKI made by openssl: certificates of both slots,
 * signatures that verify with the device certificate's key, a wiped store,
 * and answers that come late or belong to no request. */
#include "board_link.h"
#include "client_peers.h"

#include <tls_crypto_client.h>

#include <gtest/gtest.h>
#include <kivo.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace {

using copro_test::Board;

std::vector<uint8_t> der_of(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    int len = cert ? i2d_X509(cert, &der) : 0;
    std::vector<uint8_t> out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

/* Whether `sig` is the certificate key's ECDSA signature over SHA-256 of `content`. */
bool verifies(const std::vector<uint8_t>& cert_der, const std::string& content, const uint8_t* sig, size_t len) {
    const unsigned char* p = cert_der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
    if(cert == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
              EVP_DigestVerify(ctx, sig, len, reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

class TlsCryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pki_.ok());
        ASSERT_TRUE(board_.wait_in_sync());
        store_ = copro::keystore_of(*board_.copro);
        ASSERT_TRUE(store_->provision(0, pki_.read("ca.pem"), ""));
        ASSERT_TRUE(store_->provision(1, pki_.read("client.pem"), pki_.read("client.key")));
        tls_ = static_cast<copro::TlsCryptoChannel*>(board_.copro->channel(IntercomChannelIdTlsCrypto));
        tls_crypto_client_init();
        client_ = static_cast<TlsCryptoClient*>(kivo_record_open(RECORD_TLS_CRYPTO_CLIENT));
    }
    void TearDown() override {
        kivo_record_close(RECORD_TLS_CRYPTO_CLIENT);
        kivo_record_destroy(RECORD_TLS_CRYPTO_CLIENT);
    }
    bool sign(const std::string& content, std::vector<uint8_t>* sig) {
        uint8_t buf[80];
        size_t len = 0;
        bool ok = tls_crypto_client_sign(client_, TLS_CRYPTO_SLOT_DEVICE, reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size(), buf, sizeof(buf), &len);
        sig->assign(buf, buf + (ok ? len : 0));
        return ok;
    }

    client_test::TestPki pki_{"10.0.2.15"};
    Board board_;
    copro::KeyStore* store_ = nullptr;
    copro::TlsCryptoChannel* tls_ = nullptr;
    TlsCryptoClient* client_ = nullptr;
};

TEST_F(TlsCryptoTest, CertificatesOfBothSlotsAndSignaturesOfTheDeviceKey) {
    for(uint8_t slot : {0, 1}) {
        size_t len = 0;
        uint8_t* cert = tls_crypto_client_get_cert(client_, slot, &len);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(cert, cert + len), der_of(pki_.read(slot == 0 ? "ca.pem" : "client.pem")));
        kivo_free(cert);
    }
    const std::string content = std::string(64, ' ') + "TLS 1.3, client CertificateVerify" + std::string(1, '\0') +
                                std::string(32, '\x42');
    std::vector<uint8_t> sig;
    ASSERT_TRUE(sign(content, &sig));
    EXPECT_TRUE(verifies(der_of(pki_.read("client.pem")), content, sig.data(), sig.size()));
    EXPECT_FALSE(verifies(der_of(pki_.read("client.pem")), content + "x", sig.data(), sig.size()));
    // Too small a buffer for the signature fails.
    uint8_t small[8];
    size_t len = 0;
    EXPECT_FALSE(tls_crypto_client_sign(client_, 1, reinterpret_cast<const uint8_t*>("x"), 1, small, sizeof(small), &len));
    // Slot 0 holds no key: the co-processor answers with an error.
    EXPECT_FALSE(tls_crypto_client_sign(client_, 0, reinterpret_cast<const uint8_t*>("x"), 1, small, sizeof(small), &len));
}

TEST_F(TlsCryptoTest, AWipedStoreSignsNothingUntilItsAreaIsWrittenBack) {
    std::vector<uint8_t> area = store_->area();
    store_->wipe();
    std::vector<uint8_t> sig;
    EXPECT_FALSE(sign("content", &sig));
    size_t len = 0;
    EXPECT_EQ(tls_crypto_client_get_cert(client_, 1, &len), nullptr);
    ASSERT_TRUE(store_->write(0, area.data(), area.size()));
    ASSERT_TRUE(sign("content", &sig));
    EXPECT_TRUE(verifies(der_of(pki_.read("client.pem")), "content", sig.data(), sig.size()));
}

TEST_F(TlsCryptoTest, ALateOrStrayAnswerNeverStandsInForTheNextRequestsAnswer) {
    const std::vector<uint8_t> cert = der_of(pki_.read("client.pem"));
    std::vector<uint8_t> sig;
    // Over the time limit: this request fails, and its answer arrives later.
    tls_->set_answer_delay(std::chrono::milliseconds(400));
    uint64_t sent_before = board_.copro->stats().frames_sent;
    EXPECT_FALSE(sign("first", &sig));
    tls_->set_answer_delay(std::chrono::milliseconds(0));
    // Other channels' frames queued ahead of it count as sent too: wait until
    // the co-processor's queue has let the late answer go.
    ASSERT_TRUE(kivo_test::wait_until(
        [&] { return board_.copro->stats().frames_sent > sent_before && board_.copro->queued() == 0; }));
    // The late answer (a valid signature of "first") waits in the queue: dropped.
    ASSERT_TRUE(sign("second", &sig));
    EXPECT_TRUE(verifies(cert, "second", sig.data(), sig.size()));
    // An answer that belongs to no request comes first: skipped while waiting.
    tls_->inject_stray_answer();
    ASSERT_TRUE(sign("third", &sig));
    EXPECT_TRUE(verifies(cert, "third", sig.data(), sig.size()));
    for(int i = 0; i < 3; i++) {
        ASSERT_TRUE(sign("again", &sig));
        EXPECT_TRUE(verifies(cert, "again", sig.data(), sig.size()));
    }
}

} // namespace
