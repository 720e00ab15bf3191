/* The stored passphrase is sealed under a key derived from the device's own
 * secret (toolbox/secret_box: AES-256-GCM, HMAC-SHA-256 with a purpose
 * label). A copy of the SD card, or a file read over the API, does not
 * reveal the passphrase; the device itself can still open it, so this does
 * not protect against someone who runs code on the device or reads its
 * protected flash. */
#include <core/base.h>
#include "wifi_i.h"

#include <toolbox/secret_box.h>

#include <string.h>

namespace {

constexpr const char kLabel[] = "plumo wifi passphrase v1";

} // namespace

extern "C" {

bool wifi_secret_seal(const char* passphrase, char* out, size_t out_size) {
    // A passphrase may fill its 64 bytes: then it has no terminator.
    size_t length = kivo_strnlen(passphrase, WIFI_PASSPHRASE_SIZE);
    return secret_box_seal_text(kLabel, reinterpret_cast<const uint8_t*>(passphrase), length, out, out_size);
}

bool wifi_secret_open(const char* text, char* passphrase, size_t passphrase_size) {
    // A file written before sealing holds clear text: it is still read.
    size_t length = 0;
    bool sealed = strncmp(text, SECRET_BOX_TEXT_PREFIX, sizeof(SECRET_BOX_TEXT_PREFIX) - 1) == 0;
    bool ok = secret_box_open_text(kLabel, text, reinterpret_cast<uint8_t*>(passphrase), passphrase_size, &length);
    if(ok && sealed && length > WIFI_PASSPHRASE_SIZE) {
        memset(passphrase, 0, passphrase_size);
        return false;
    }
    return ok;
}

} // extern "C"
