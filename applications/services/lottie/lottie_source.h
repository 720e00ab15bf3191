#pragma once
/* Preparing Lottie JSON for the renderer, and slot values.
 *
 * Slots are applied by rewriting the animation's JSON before it is loaded
 * again: every property object that carries a slot id ("sid") gets the slot's
 * value ("p": its "a" and "k", with "a" 0 when the slot leaves it out). This
 * works for any property type and keeps the slot format of the files (an
 * object of slot ids, each { "p": { "a": 0, "k": value } }), where
 * per-property overrides by layer/shape key paths would need to know every
 * animation's names and support only colours, opacities and transforms.
 * Texts returned are NUL-terminated and allocated with kivo_malloc. */
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file's text made ready to load: the defaults of its own "slots"
 * section applied, and image assets that name a file instead of carrying
 * their data removed (the renderer must not open paths from a file). Null
 * when the text is not a JSON object. */
char* lottie_source_prepare(const char* data, size_t size, size_t* out_size);

/* A prepared text with the slot values of `slot_json` applied. Null when
 * `slot_json` is not a non-empty object of well-formed slots. */
char* lottie_source_apply_slots(const char* source, size_t size, const char* slot_json, size_t* out_size);

#ifdef __cplusplus
}
#endif
