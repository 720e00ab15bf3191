/*
 * Streams a sound file to the serial audio output from one event-loop thread. The public calls put
 * messages into a queue and, where they need an answer, wait on a lock; the loop's callback
 * carries them out, so the file and the volume are handled on that thread. Output runs over one
 * buffer in two halves: once a half has been sent, the interrupt raises an event, and the loop
 * refills that half from the file while the other one plays.
 */
#include "audio_i.h"

#include <kivo_hal.h>
#include <ns4168.h>
#include <storage/storage.h>
#include <toolbox/json/json_config.h>

#include <math.h>
#include <string.h>

#define TAG "Audio"

namespace {

constexpr uint32_t audio_queue_size = 8;

void audio_output_start(void) {
    ns4168_set_enabled(&gpio_audio_en, true);
    kivo_hal_sai_start();
}

// The reverse order of the start, so the amplifier is enabled for the whole time the stream runs.
void audio_output_stop(void) {
    kivo_hal_sai_stop();
    ns4168_set_enabled(&gpio_audio_en, false);
}

/* Interrupt context: only raise the loop's custom event of that half. */
void audio_sai_callback(KivoHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // The play number is stored before the event is raised, so the loop finds it when it handles
    // the event. Event 0 becomes bit 1 (Ping) and event 1 becomes bit 2 (Pong).
    __atomic_store_n(&audio->event_play[event & 1U], __atomic_load_n(&audio->play_count, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    kivo_event_loop_set_custom_event(audio->event_loop, 1U << event);
}

/* The halves among `events` that were sent during the current play. */
uint32_t audio_current_halves(Audio* audio, uint32_t events) {
    // If play 6 cuts off play 5, a half event still waiting carries 5, differs from the count and
    // is left out.
    uint32_t current = 0;
    for(uint32_t half = 0; half < 2; half++) {
        uint32_t bit = 1U << half;
        if((events & bit) && __atomic_load_n(&audio->event_play[half], __ATOMIC_ACQUIRE) == audio->play_count) {
            current |= bit;
        }
    }
    return current;
}

void audio_custom_event(uint32_t events, void* context) {
    auto* audio = static_cast<Audio*>(context);
    // A stop takes effect at the next half event. At the end of the file this lets the last data
    // play out: when the refill of Ping finds nothing, Pong is still playing, and its event then
    // ends the output here.
    if(audio->should_stop) {
        audio_output_stop();
        storage_file_close(audio->file);
        return;
    }
    // Left over from a sound that a new play cut off: its halves are refilled already.
    events = audio_current_halves(audio, events & AudioBufferIndexBoth);
    if(events == AudioBufferIndexBoth) {
        // The refill fell behind: both halves have been sent already. The
        // one sent first is refilled first, so the sound stays in order.
        KIVO_LOG_W(TAG, "Refill late: both halves pending");
        if(!audio_refill(audio, AudioBufferIndexPing) || !audio_refill(audio, AudioBufferIndexPong)) {
            audio->should_stop = true;
        }
        return;
    }
    // audio_refill would take 0 for the first half, overwrite it and move the file on by 2048
    // samples.
    if(events == 0) return;
    if(!audio_refill(audio, static_cast<AudioBufferIndex>(events))) audio->should_stop = true;
}

bool audio_play(Audio* audio, const char* file_name) {
    // The output stops before the play count rises, so events of the old sound keep the old
    // number, and before the buffer is filled anew.
    audio_output_stop();
    // Events of the sound cut off here may still wait in the loop.
    __atomic_add_fetch(&audio->play_count, 1, __ATOMIC_ACQ_REL);
    audio->should_stop = false;
    if(storage_file_is_open(audio->file) && !storage_file_close(audio->file)) return false;
    if(!storage_file_open(audio->file, file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(audio->file);
        KIVO_LOG_E(TAG, "Failed to open file: %s", file_name);
        return false;
    }
    // Both halves are loaded before the output starts. An empty file fails here; one of 1000
    // samples plays with 3096 samples of silence behind it.
    if(!audio_refill(audio, AudioBufferIndexBoth)) {
        KIVO_LOG_E(TAG, "Failed to load file data: %s", file_name);
        storage_file_close(audio->file);
        return false;
    }
    audio_output_start();
    return true;
}

void audio_message_callback(void* object, void* context) {
    auto* audio = static_cast<Audio*>(context);
    AudioMessage message;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    bool result = false;
    switch(message.type) {
    case AudioMessageTypePlayFile:
        result = audio_play(audio, message.file_name);
        break;
    case AudioMessageTypeStop:
        // Just a flag: audio_custom_event ends the output within about 46 ms, the length of a half
        // of 2048 samples at 44.1 kHz. With nothing playing it has no effect, as the next play
        // clears it.
        audio->should_stop = true;
        break;
    case AudioMessageTypeSetVolume: {
        // Applies to data read from now on. Up to 4096 samples already in the buffer, about 93 ms,
        // keep the old volume.
        audio->volume = message.set_volume;
        json_config_write_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY, audio->volume);
        AudioEvent event = {AudioEventVolumeUpdate};
        kivo_pubsub_publish(audio->event_pubsub, &event);
        break;
    }
    case AudioMessageTypeGetVolume:
        kivo_check(message.get_volume);
        *message.get_volume = audio->volume;
        break;
    default:
        kivo_crash("Unknown audio message");
    }
    // The result goes out before the unlock, because it points into the waiting caller's stack
    // frame, which is gone soon after.
    if(message.result) *message.result = result;
    if(message.lock) api_lock_unlock(message.lock);
}

// Blocks while the queue is full. A message with a lock also waits for the loop to handle it, so
// sending one from the service's own thread would wait for ever.
void audio_post(Audio* audio, AudioMessage* message) {
    kivo_check(audio);
    bool wait = message->lock != nullptr;
    kivo_check(kivo_message_queue_put(audio->message_queue, message, KivoWaitForever) == KivoStatusOk);
    if(wait) api_lock_wait_unlock_and_free(message->lock);
}

} // namespace

void audio_apply_volume(int16_t* samples, size_t count, float volume) {
    for(size_t i = 0; i < count; i++) {
        // Halves round away from zero: 101 at volume 0.5 gives 50.5 and becomes 51. The limits
        // matter for volumes above 1, such as 30000 at 1.5, which becomes 32767.
        float value = roundf(static_cast<float>(samples[i]) * volume);
        if(value > 32767.0f) value = 32767.0f;
        if(value < -32768.0f) value = -32768.0f;
        samples[i] = static_cast<int16_t>(value);
    }
}

bool audio_refill(Audio* audio, AudioBufferIndex index) {
    int16_t* start = index == AudioBufferIndexPong ? audio->buffer + AUDIO_HALF_SAMPLES : audio->buffer;
    size_t bytes = (index == AudioBufferIndexBoth ? AUDIO_BUFFER_SAMPLES : AUDIO_HALF_SAMPLES) * sizeof(int16_t);
    size_t read = storage_file_read(audio->file, start, bytes);
    // At the end of the file the buffer keeps its old content, and the caller has to stop the
    // output.
    if(read == 0) return false;
    // A trailing odd byte stays as the low byte of a zero-padded sample.
    if(read % 2) reinterpret_cast<uint8_t*>(start)[read] = 0;
    // Five bytes read make three samples, the last one padded, and the silence below starts at
    // byte 6.
    size_t samples = (read + 1) / 2;
    if(audio->volume < 1.0f) audio_apply_volume(start, samples, audio->volume);
    memset(reinterpret_cast<uint8_t*>(start) + samples * 2, 0, bytes - samples * 2);
    return true;
}

Audio* audio_alloc(void) {
    auto* audio = static_cast<Audio*>(kivo_malloc(sizeof(Audio)));
    audio->event_loop = kivo_event_loop_alloc();
    audio->message_queue = kivo_message_queue_alloc(audio_queue_size, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    float volume = 1.0f;
    float fallback = 1.0f;
    json_config_read_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY, &volume, &fallback);
    // A damaged or hand-edited file may hold anything.
    if(!(volume >= 0.0f)) volume = 0.0f;
    // NaN fails any comparison, so the negated test above turns it into 0 as well; a plain "less
    // than 0" would let it through.
    if(volume > 1.0f) volume = 1.0f;
    audio->volume = volume;
    kivo_event_loop_subscribe_message_queue(
        audio->event_loop, audio->message_queue, KivoEventLoopEventIn, audio_message_callback, audio);
    kivo_event_loop_set_custom_event_callback(audio->event_loop, audio_custom_event, audio);
    ns4168_init(&gpio_audio_en);
    kivo_hal_sai_set_tx_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    kivo_hal_sai_set_event_callback(audio_sai_callback, audio);
    audio->event_pubsub = kivo_pubsub_alloc();
    return audio;
}

void audio_free(Audio* audio) {
    kivo_check(audio);
    // Output and callback go first, since the interrupt uses the object, its buffer and its loop.
    audio_output_stop();
    kivo_hal_sai_set_event_callback(nullptr, nullptr);
    kivo_hal_sai_set_tx_buffer(nullptr, 0);
    storage_file_free(audio->file);
    kivo_record_close(RECORD_STORAGE);
    kivo_event_loop_unsubscribe(audio->event_loop, audio->message_queue);
    kivo_message_queue_free(audio->message_queue);
    kivo_event_loop_free(audio->event_loop);
    kivo_pubsub_free(audio->event_pubsub);
    kivo_free(audio);
}

extern "C" {

bool audio_play_file(Audio* audio, const char* file_name) {
    kivo_check(file_name);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    message.file_name = file_name;
    message.result = &result;
    // Waiting also keeps file_name valid, as the message carries just the pointer.
    message.lock = api_lock_alloc_locked();
    audio_post(audio, &message);
    return result;
}

// Returns once the message is queued, without waiting for silence.
void audio_stop(Audio* audio) {
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    audio_post(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    // NaN fails this check too.
    kivo_check(volume >= 0.0f && volume <= 1.0f);
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    audio_post(audio, &message);
}

float audio_get_volume(Audio* audio) {
    float volume = 0;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.get_volume = &volume;
    message.lock = api_lock_alloc_locked();
    audio_post(audio, &message);
    return volume;
}

KivoPubSub* audio_get_pubsub(Audio* audio) {
    kivo_check(audio);
    return audio->event_pubsub;
}

int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = audio_alloc();
    // Published after the set-up, so a client that opens the record finds a complete object.
    // Messages sent before the loop runs wait in the queue.
    kivo_record_create(RECORD_AUDIO, audio);
    kivo_event_loop_run(audio->event_loop);
    return 0;
}

} // extern "C"
