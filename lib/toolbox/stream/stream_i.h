/*
 * Defines the contract between the generic stream calls and an implementation: a table of
 * operations and the object header that points to it.
 */
#pragma once
/* What a stream implementation supplies. */
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The dispatchers call entries without a null check, so each slot has to be filled; the const
   members fix them at initialisation. */
typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t size);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* ctx);
} StreamVTable;

/* First member of every stream object. */
struct Stream {
    const StreamVTable* vtable;
};

#ifdef __cplusplus
}
#endif
