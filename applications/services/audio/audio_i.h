#pragma once
/* Internals of the audio service, shared with its tests and benchmark. */
#include "audio.h"

#include <kivo.h>

typedef struct Storage Storage;
typedef struct File File;

#define AUDIO_BUFFER_SAMPLES 4096U
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2U)
#define AUDIO_SETTINGS_PATH "/data/audio.json"
#define AUDIO_SETTINGS_KEY "volume"

typedef enum {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

typedef enum {
    AudioBufferIndexPing = 1,
    AudioBufferIndexPong = 2,
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

typedef struct {
    uint8_t type; /* AudioMessageType */
    KivoApiLock lock;
    bool* result;
    union {
        const char* file_name;
        float set_volume;
        float* get_volume;
    };
} AudioMessage;

struct Audio {
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    Storage* storage;
    File* file;
    KivoPubSub* event_pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume;
    bool should_stop;
    /* Counts plays; each output event notes the play it belongs to, so a
     * half event still pending when a new sound cuts in is dropped. */
    uint32_t play_count;
    uint32_t event_play[2]; /* per half, written in interrupt context */
};

/* The service on the calling thread (which will run its loop); reads the
 * volume setting there. */
Audio* audio_alloc(void);
/* The loop must not run; output stopped. */
void audio_free(Audio* audio);
/* Reads one half (or both) from the file; false when nothing was read. */
bool audio_refill(Audio* audio, AudioBufferIndex index);
/* round(sample * volume), saturated. */
void audio_apply_volume(int16_t* samples, size_t count, float volume);
