#pragma once
/* Data at rest sealed under a key bound to this device: AES-256-GCM with a
 * random nonce, under HMAC-SHA-256(device secret, purpose label). A copy of
 * the card reveals nothing and a changed byte fails to open; the device
 * itself can still open it. The host half (secret_box_host.cpp) uses
 * OpenSSL; on the board the device's crypto takes its place. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SECRET_BOX_OVERHEAD 28 /* nonce and tag */
#define SECRET_BOX_TEXT_PREFIX "enc1:"

/* Binary form: nonce, cipher text, tag (plain_len + SECRET_BOX_OVERHEAD bytes). */
bool secret_box_seal(const char* label, const uint8_t* plain, size_t plain_len, uint8_t* out, size_t out_size);
/* The plain bytes (sealed_len - SECRET_BOX_OVERHEAD of them); false when
 * the data fails authentication or does not fit. */
bool secret_box_open(const char* label, const uint8_t* sealed, size_t sealed_len, uint8_t* plain, size_t plain_size);

/* Text form for settings files: "enc1:" + Base64 of the binary form, ended
 * by a zero. */
bool secret_box_seal_text(const char* label, const uint8_t* plain, size_t plain_len, char* out, size_t out_size);
/* Opens the text form into `plain` (zero-filled first); `*plain_len` gets
 * the length. Text without the prefix is clear text of an older file and
 * is taken as it stands. */
bool secret_box_open_text(const char* label, const char* text, uint8_t* plain, size_t plain_size, size_t* plain_len);

#ifdef __cplusplus
}
#endif
