/* The audio service with the simulated audio interface stepped half by
 * half, and sound files on a temporary card. */
#include "kivo_test.h"

#include <algorithm>
#include <audio_i.h>
#include <sim_audio.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using kivo_test::LogCapture;
using kivo_test::wait_blocked;
using kivo_test::wait_until;

namespace {

// Drives the audio service on its own thread and moves the simulated interface on one half buffer
// at a time, so that what comes out can be compared sample by sample. A test starts the service,
// puts a sound file on the card, asks for it to be played and then steps until the output stops.
// After each step the test waits for the service to block again, so refills never race with the
// checks. Samples are written low byte first, two bytes each, which is how the service reads them
// back.
std::string samples_file(const std::vector<int16_t>& samples) {
    std::string data;
    for(int16_t sample : samples) {
        data.push_back(static_cast<char>(sample & 0xFF));
        data.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
    return data;
}

// Rising samples make a lost, repeated or swapped half visible. The values start again at `first`
// after 30000 samples; the longest ramp here has 16384, so none of them wraps. Tests that tell
// sound from silence choose `first` so that no sample is 0: 8292 samples from -15000 end at -6709.
std::vector<int16_t> ramp(size_t count, int16_t first = 1) {
    std::vector<int16_t> samples(count);
    for(size_t i = 0; i < count; i++) samples[i] = static_cast<int16_t>(first + static_cast<int>(i % 30000));
    return samples;
}

// Halves round away from zero: 3 * 0.5 = 1.5 gives 2, -3 gives -2, and 32767 * 0.5 = 16383.5 gives
// 16384. Above 1.0 the result must stay at the 16-bit limits instead of wrapping to the other
// sign.
TEST(AudioVolume, RoundsToNearestAndSaturates) {
    std::vector<int16_t> samples = {1, 3, -3, 2, 32767, -32768, 0, -1};
    audio_apply_volume(samples.data(), samples.size(), 0.5f);
    EXPECT_EQ(samples, (std::vector<int16_t>{1, 2, -2, 1, 16384, -16384, 0, -1}));
    samples = {32767, -32768};
    audio_apply_volume(samples.data(), samples.size(), 1.5f); // never from the service; saturates
    EXPECT_EQ(samples, (std::vector<int16_t>{32767, -32768}));
}

// Owns one service thread at a time. A test may stop and start the service again on the same card,
// which is how stored settings are tested.
class AudioTest : public testing::Test {
protected:
    void SetUp() override {
        // In manual mode a half goes out when a test steps. Taking the output afterwards drops
        // what an earlier test may have left in it.
        sim::audio_set_manual(true);
        sim::audio_take_output();
    }

    void TearDown() override {
        // The service ends while the interface is still in manual mode, and before the fixture's
        // members, the storage among them, are destroyed.
        stop();
        sim::audio_set_manual(false);
    }

    void start() {
        thread_ = kivo_thread_alloc_ex("AudioSrv", 8192, body, this);
        kivo_thread_set_appid(thread_, "audio");
        kivo_thread_start(thread_);
        // The service thread publishes `audio_` once the object is allocated; the subscription
        // below needs its pubsub, so it has to wait for that.
        ASSERT_TRUE(wait_until([this] { return audio_.load() != nullptr; }));
        subscription_ = kivo_pubsub_subscribe(audio_get_pubsub(audio_), on_event, this);
    }

    void stop() {
        // Makes a second call harmless: tests that stop the service themselves still go through
        // TearDown.
        if(!thread_) return;
        // Unsubscribing comes first because the pubsub goes away with the audio object, which the
        // thread frees as soon as its loop returns.
        kivo_pubsub_unsubscribe(audio_get_pubsub(audio_), subscription_);
        kivo_event_loop_stop(audio_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        // Clearing both pointers lets a later start() wait for the new object instead of finding
        // the old one.
        thread_ = nullptr;
        audio_ = nullptr;
    }

    void settle() {
        // The volume is not used here; the call is made for its effect on the service, and the
        // wait below then holds until the service thread blocks with nothing left to do.
        audio_get_volume(audio_);
        ASSERT_TRUE(wait_blocked(kivo_thread_get_id(thread_)));
    }

    /* Sends one half and lets the service answer its interrupt. */
    bool step() {
        // The result is taken before settling, so it tells whether a half went out, not whether
        // the output still runs after the service's answer.
        bool sent = sim::audio_step();
        settle();
        return sent;
    }

    /* Steps until the output stops (bounded); everything played. */
    std::vector<int16_t> play_out(int max_halves = 64) {
        // The loop condition does the stepping. The limit of 64 halves keeps a sound that never
        // ends from hanging the test; the check below then fails.
        for(int i = 0; i < max_halves && step(); i++) {
        }
        EXPECT_FALSE(sim::audio_running());
        return sim::audio_take_output();
    }

    void put(const char* name, const std::string& data) {
        storage_test::host_write(storage_.ext() / name, data);
    }

    std::string settings() {
        return storage_test::host_read(storage_.ext() / "apps_data" / "audio" / "audio.json");
    }

    storage_test::StorageService storage_;
    // Atomic because the service thread sets it while the test thread polls it.
    std::atomic<Audio*> audio_{nullptr};
    std::atomic<int> volume_events_{0};
    KivoThread* thread_ = nullptr;

private:
    // Allocates, runs and frees the service on one thread. `audio_` is set before the loop runs,
    // so start() can return as soon as the object exists.
    static int32_t body(void* context) {
        auto* self = static_cast<AudioTest*>(context);
        Audio* audio = audio_alloc();
        self->audio_ = audio;
        kivo_event_loop_run(audio->event_loop);
        audio_free(audio);
        return 0;
    }

    static void on_event(const void* message, void* context) {
        // No other event type is expected on this pubsub, so a new type would fail each test that
        // causes one.
        EXPECT_EQ(static_cast<const AudioEvent*>(message)->type, AudioEventVolumeUpdate);
        static_cast<AudioTest*>(context)->volume_events_++;
    }

    KivoPubSubSubscription* subscription_ = nullptr;
};

// A file that cannot be opened and a file without data fail at different steps, each with its own
// log line. Neither may start the output.
TEST_F(AudioTest, MissingAndEmptyFilesPlayNothing) {
    start();
    put("empty.snd", "");
    LogCapture log;
    EXPECT_FALSE(audio_play_file(audio_, "/ext/missing.snd"));
    EXPECT_NE(log.text().find("Failed to open file: /ext/missing.snd"), std::string::npos);
    EXPECT_FALSE(audio_play_file(audio_, "/ext/empty.snd"));
    EXPECT_NE(log.text().find("Failed to load file data: /ext/empty.snd"), std::string::npos);
    EXPECT_FALSE(sim::audio_running());
    EXPECT_TRUE(sim::audio_take_output().empty());
}

TEST_F(AudioTest, ShortFilePlaysItsSamplesThenSilenceThenStops) {
    start();
    auto samples = ramp(50);
    put("short.snd", samples_file(samples));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/short.snd"));
    EXPECT_TRUE(sim::audio_running());
    auto played = play_out();
    // The first fill: 50 samples and silence to the end of the 8192 bytes;
    // the next refill finds nothing and the following event stops.
    ASSERT_EQ(played.size(), AUDIO_BUFFER_SAMPLES);
    // The ramp starts at 1, so a 0 among the first 50 samples could not be mistaken for sound.
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 50), samples);
    EXPECT_TRUE(std::all_of(played.begin() + 50, played.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(AudioTest, LongFileAtFullVolumeIsBitExactAndAnOddByteIsPadded) {
    start();
    auto samples = ramp(AUDIO_BUFFER_SAMPLES * 2 + 100, -15000);
    std::string data = samples_file(samples);
    // The odd byte becomes the low half of one more sample and the missing high half is 0, so 0x7F
    // plays as 0x007F.
    data.push_back('\x7F'); // a trailing odd byte
    put("long.snd", data);
    ASSERT_TRUE(audio_play_file(audio_, "/ext/long.snd"));
    auto played = play_out();
    // Only a lower bound, since the output runs on to the end of a half; the last check holds it
    // to whole halves.
    ASSERT_GE(played.size(), samples.size() + 1);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + samples.size()), samples);
    EXPECT_EQ(played[samples.size()], 0x7F);
    EXPECT_TRUE(std::all_of(played.begin() + samples.size() + 1, played.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(played.size() % AUDIO_HALF_SAMPLES, 0u);
}

TEST_F(AudioTest, VolumeIsAppliedStoredAnnouncedAndReadBack) {
    start();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 1.0f);
    audio_set_volume(audio_, 0.5f);
    // The event and the settings file are checked next, so the service has to be done with the
    // change first.
    settle();
    EXPECT_EQ(volume_events_.load(), 1);
    EXPECT_NE(settings().find("0.5"), std::string::npos) << settings();
    put("v.snd", samples_file({1001, -1001, 3}));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/v.snd"));
    auto played = play_out();
    // 1001 * 0.5 = 500.5 gives 501, -1001 gives -501 and 3 gives 2, the same rounding as in the
    // AudioVolume test.
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 3), (std::vector<int16_t>{501, -501, 2}));
    // A new service object can know the volume only from the card, so 0.5 here proves that it was
    // stored and loaded.
    stop();
    start();
    EXPECT_FLOAT_EQ(audio_get_volume(audio_), 0.5f);
}

TEST_F(AudioTest, StoredVolumeOutOfRangeIsClamped) {
    const struct {
        const char* stored;
        float volume;
    } cases[] = {{"{\"volume\": 3}", 1.0f}, {"{\"volume\": -0.5}", 0.0f}, {"{\"volume\": \"loud\"}", 1.0f}};
    for(const auto& c : cases) {
        // Written while no service runs, so that the one started next finds it. Numbers are
        // limited to 0..1; a value that is not a number gives 1.0, as without a stored setting.
        storage_test::host_write(storage_.ext() / "apps_data" / "audio" / "audio.json", c.stored);
        start();
        EXPECT_FLOAT_EQ(audio_get_volume(audio_), c.volume) << c.stored;
        stop();
    }
}

TEST_F(AudioTest, StopWhileIdleChangesNothingAndANewPlayCutsTheRunningSound) {
    start();
    audio_stop(audio_);
    settle();
    EXPECT_FALSE(sim::audio_running());
    auto first = ramp(AUDIO_BUFFER_SAMPLES * 4, 100);
    auto second = ramp(60, -9000);
    put("first.snd", samples_file(first));
    put("second.snd", samples_file(second));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/first.snd")); // the stop flag was cleared
    ASSERT_TRUE(step());
    EXPECT_EQ(sim::audio_take_output(), std::vector<int16_t>(first.begin(), first.begin() + AUDIO_HALF_SAMPLES));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/second.snd"));
    auto played = play_out();
    // One buffer exactly: 60 samples and silence. More would mean that some of the first sound was
    // still being played.
    ASSERT_EQ(played.size(), AUDIO_BUFFER_SAMPLES);
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + 60), second);

    // A stop while playing ends it at the next half.
    ASSERT_TRUE(audio_play_file(audio_, "/ext/first.snd"));
    audio_stop(audio_);
    settle();
    // The half already under way is still sent, so the step returns true; the service stops the
    // output when it answers that half's interrupt.
    EXPECT_TRUE(step());
    EXPECT_FALSE(sim::audio_running());
}

TEST_F(AudioTest, AHalfEventPendingWhenANewSoundCutsInIsDropped) {
    start();
    auto first = ramp(AUDIO_BUFFER_SAMPLES * 4, 100);
    auto second = ramp(AUDIO_BUFFER_SAMPLES * 3, -20000);
    put("first.snd", samples_file(first));
    put("second.snd", samples_file(second));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/first.snd"));
    ASSERT_TRUE(step());
    sim::audio_take_output();

    // The interrupt of the next half and the new play reach the service in one wake.
    KivoThreadId service = kivo_thread_get_id(thread_);
    // With the service held, the interrupt's event and the play request pile up and are found
    // together after the resume.
    kivo_thread_suspend(service);
    // Called directly, because the fixture's step() would wait for the suspended service to
    // settle.
    ASSERT_TRUE(sim::audio_step());
    // The play call needs its own thread: it waits for the service, which can answer only after
    // this thread resumes it.
    std::thread player([&] { EXPECT_TRUE(audio_play_file(audio_, "/ext/second.snd")); });
    // One message in the queue shows that the request has arrived; resuming earlier could let the
    // service see the interrupt alone.
    ASSERT_TRUE(wait_until([&] { return kivo_message_queue_get_count(audio_.load()->message_queue) == 1; }));
    kivo_thread_resume(service);
    player.join();
    settle();
    sim::audio_take_output(); // the cut-off half of the first sound

    // The new sound plays from its start, in order.
    auto played = play_out();
    ASSERT_GE(played.size(), second.size());
    // A leftover event taken for one of the new sound would refill a half too early, and the
    // samples would no longer match in order.
    EXPECT_EQ(std::vector<int16_t>(played.begin(), played.begin() + second.size()), second);
}

TEST_F(AudioTest, LateRefillOfBothHalvesKeepsPlaying) {
    start();
    auto samples = ramp(AUDIO_BUFFER_SAMPLES * 3, 7);
    put("late.snd", samples_file(samples));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/late.snd"));
    LogCapture log;
    // Both halves reported at once (during this play), as when the refill fell behind.
    Audio* audio = audio_.load();
    // Both halves are marked with the current play's count, so the service takes them as events of
    // this sound and not as leftovers of an earlier one.
    audio->event_play[0] = audio->event_play[1] = audio->play_count;
    kivo_event_loop_set_custom_event(audio->event_loop, AudioBufferIndexBoth);
    settle();
    EXPECT_NE(log.text().find("Refill late: both halves pending"), std::string::npos);
    EXPECT_TRUE(sim::audio_running());
    auto played = play_out();
    // Playing goes on through the file and never goes back to data already
    // played, wherever the simulated interface stood when both halves were
    // reported (the ramp only rises; silence is 0).
    ASSERT_GE(played.size(), AUDIO_BUFFER_SAMPLES);
    // Works as a lower bound because the ramp starts at 7. Each later sample must be greater, so a
    // repeated half fails while a skipped one is allowed.
    int16_t last = 0;
    size_t from_file = 0;
    for(int16_t sample : played) {
        if(sample == 0) continue;
        EXPECT_GT(sample, last);
        last = sample;
        from_file++;
    }
    // Without this, an output of silence alone would pass the loop above.
    EXPECT_GE(from_file, static_cast<size_t>(AUDIO_HALF_SAMPLES));
}

TEST_F(AudioTest, EachSoundBecomesAWavFile) {
    sim::audio_set_wav_dir(storage_.root().string());
    start();
    auto samples = ramp(50, 300);
    put("wav.snd", samples_file(samples));
    ASSERT_TRUE(audio_play_file(audio_, "/ext/wav.snd"));
    play_out();
    sim::audio_set_wav_dir("");
    std::string wav = storage_test::host_read(sim::audio_last_wav());
    // A 44-byte header and the whole buffer, silence included: 44 + 4096 * 2 = 8236 bytes, though
    // the file on the card has only 100.
    ASSERT_EQ(wav.size(), 44u + AUDIO_BUFFER_SAMPLES * 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    uint32_t rate = 0;
    uint32_t data_size = 0;
    // In this header layout the sample rate is at byte 24 and the size of the sample data at byte
    // 40, both little-endian.
    memcpy(&rate, wav.data() + 24, 4);
    memcpy(&data_size, wav.data() + 40, 4);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(data_size, AUDIO_BUFFER_SAMPLES * 2);
    EXPECT_EQ(wav.substr(44, 100), samples_file(samples));
}

TEST_F(AudioTest, CallerErrorsAreChecks) {
    start();
    // Each death check runs its call in a child process, so the service here lives on. The two
    // values lie just outside either end of 0..1.
    EXPECT_DEATH(audio_set_volume(audio_, 1.01f), "");
    EXPECT_DEATH(audio_set_volume(audio_, -0.1f), "");
}

} // namespace
