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
 * Texts are NUL-terminated; prepared texts are allocated with kivo_malloc. */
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

/* A text buffer kept from one call to the next: it grows (kivo_malloc) only
 * when a text does not fit, so applying slot values again and again, as a
 * progress layer does every second, takes nothing from the heap. */
typedef struct {
    char* data;
    size_t capacity;
    size_t size; /* of the text in it, without its NUL */
} LottieSourceText;

/* Writes the prepared text with the slot values of `slot_json` applied into
 * `out`. False, `out` holding no text, when `slot_json` is not a non-empty
 * object of well-formed slots or `source` is no JSON object. */
bool lottie_source_apply_slots(const char* source, size_t size, const char* slot_json, LottieSourceText* out);
/* Frees the buffer; it is empty again afterwards. */
void lottie_source_text_free(LottieSourceText* text);

#ifdef __cplusplus
}
#endif
