/* The serial audio interface and the amplifier of the simulated board. */
#include "sim_audio.h"

#include "kivo_hal_gpio.h"
#include "kivo_hal_sai.h"
#include "sim_gpio.h"

#include <port_host.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace sim {

namespace {

// Plays the firmware's circular sample buffer half by half, as a DMA-driven audio port would. Each
// half is copied to the captured output and an optional WAV file, then the event callback runs as
// a simulated interrupt so that the firmware can refill it. A clock thread paces the halves in
// real time, or audio_step() sends them one by one in manual mode. Shared state is guarded by
// mutex, while fire_mutex covers a running callback. The buffer has to be set before the start,
// since the clock thread takes its period from the depth then.
constexpr uint32_t sai_irq_number = 75;

/* One WAV file: a header written at the start with its sizes filled in
 * as samples arrive. */
class WavFile {
public:
    bool open(const std::string& path) {
        close();
        file_ = fopen(path.c_str(), "wb");
        samples_ = 0;
        if(file_) write_header();
        return file_ != nullptr;
    }

    // Writes the low byte first whatever the host's byte order: -2 is 0xFFFE and goes out as FE
    // FF. After a failed open there is no file and the call does nothing.
    void append(const int16_t* samples, size_t count) {
        if(!file_) return;
        for(size_t i = 0; i < count; i++) {
            uint8_t bytes[2] = {static_cast<uint8_t>(samples[i] & 0xFF), static_cast<uint8_t>((samples[i] >> 8) & 0xFF)};
            fwrite(bytes, 1, 2, file_);
        }
        samples_ += count;
    }

    // The sizes in the header are right only after this: open() wrote them for zero samples, and
    // here the header is written over with the final count.
    void close() {
        if(!file_) return;
        fseek(file_, 0, SEEK_SET);
        write_header();
        fclose(file_);
        file_ = nullptr;
    }

private:
    void put32(uint32_t value) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        fwrite(bytes, 1, 4, file_);
    }
    void put16(uint16_t value) {
        uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        fwrite(bytes, 1, 2, file_);
    }
    void write_header() {
        uint32_t data_bytes = static_cast<uint32_t>(samples_ * 2);
        fwrite("RIFF", 1, 4, file_);
        // The RIFF size leaves out its own first 8 bytes of the 44-byte header: 100 samples make
        // 200 data bytes and a value of 236 here.
        put32(36 + data_bytes);
        fwrite("WAVEfmt ", 1, 8, file_);
        put32(16);
        put16(1); // PCM
        put16(1); // mono
        put32(KIVO_HAL_SAI_SAMPLE_RATE);
        put32(KIVO_HAL_SAI_SAMPLE_RATE * 2);
        put16(2);
        put16(16);
        fwrite("data", 1, 4, file_);
        put32(data_bytes);
        fseek(file_, 0, SEEK_END);
    }

    FILE* file_ = nullptr;
    size_t samples_ = 0;
};

class Sai {
public:
    std::mutex mutex;
    // Taken before mutex where both are needed; the opposite order could deadlock with
    // send_half().
    std::mutex fire_mutex; // held while the callback runs, so replacing it waits
    std::condition_variable cond;
    int16_t* buffer = nullptr;
    size_t depth = 0;
    KivoHalSaiEventCallback callback = nullptr;
    void* context = nullptr;
    bool running = false;
    bool manual = false;
    // Changes at each start and stop, so an old clock thread can tell that its sound is over.
    // After start, stop, start the value is 3, and the thread holding 1 ends although running is
    // true again.
    uint64_t session = 0;
    int next_half = 0;
    std::string wav_dir;
    WavFile wav;
    std::string last_wav;
    uint32_t sounds = 0;
    std::vector<int16_t> captured;

    /* Sends one half: the speaker gets it, then its interrupt fires. */
    bool send_half(std::unique_lock<std::mutex>& lock) {
        // Expects the lock held and returns with it held, but drops it around the callback, so
        // callers must check the state again afterwards.
        if(!running || !buffer || depth < 2) return false;
        size_t half = depth / 2;
        int index = next_half;
        next_half ^= 1;
        // With the amplifier off the samples are not recorded, yet the callback still fires and
        // the firmware keeps its pace.
        if(gpio_driven_high(&gpio_audio_en)) {
            const int16_t* samples = buffer + index * half;
            captured.insert(captured.end(), samples, samples + half);
            wav.append(samples, half);
        }
        lock.unlock();
        {
            std::lock_guard<std::mutex> firing(fire_mutex);
            KivoHalSaiEventCallback cb;
            void* ctx;
            {
                std::lock_guard<std::mutex> guard(mutex);
                cb = callback;
                ctx = context;
            }
            if(cb) {
                kivo_port_isr_enter("SAI1", sai_irq_number);
                cb(index == 0 ? KivoHalSaiEventHalfTransfer : KivoHalSaiEventTransferComplete, ctx);
                kivo_port_isr_exit();
            }
        }
        lock.lock();
        return true;
    }

    void clock_thread(uint64_t my_session) {
        using Clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> lock(mutex);
        auto half_time = std::chrono::nanoseconds(1000000000ULL * (depth / 2) / KIVO_HAL_SAI_SAMPLE_RATE);
        auto next = Clock::now() + half_time;
        while(running && session == my_session) {
            if(cond.wait_until(lock, next, [&] { return !running || session != my_session; })) break;
            // Deadlines advance from the previous one, not from the current time, so the time
            // spent in callbacks does not add up to drift.
            next += half_time;
            send_half(lock);
        }
    }
};

Sai& sai() {
    static Sai* instance = new Sai;
    return *instance;
}

} // namespace

void audio_set_wav_dir(const std::string& dir) {
    std::lock_guard<std::mutex> guard(sai().mutex);
    sai().wav_dir = dir;
}

// Read when a sound starts: a clock thread already running goes on after a switch to manual.
void audio_set_manual(bool manual) {
    std::lock_guard<std::mutex> guard(sai().mutex);
    sai().manual = manual;
}

bool audio_step() {
    std::unique_lock<std::mutex> lock(sai().mutex);
    return sai().manual && sai().send_half(lock);
}

bool audio_running() {
    std::lock_guard<std::mutex> guard(sai().mutex);
    return sai().running;
}

std::vector<int16_t> audio_take_output() {
    std::lock_guard<std::mutex> guard(sai().mutex);
    // Leaves the capture empty. Until it is taken, the output of successive sounds adds up.
    return std::exchange(sai().captured, {});
}

uint32_t audio_sound_count() {
    std::lock_guard<std::mutex> guard(sai().mutex);
    return sai().sounds;
}

std::string audio_last_wav() {
    std::lock_guard<std::mutex> guard(sai().mutex);
    return sai().last_wav;
}

} // namespace sim

extern "C" {

void kivo_hal_sai_set_tx_buffer(int16_t* buffer, size_t depth) {
    std::lock_guard<std::mutex> guard(sim::sai().mutex);
    sim::sai().buffer = buffer;
    sim::sai().depth = depth;
}

void kivo_hal_sai_set_event_callback(KivoHalSaiEventCallback callback, void* context) {
    // Waits for a callback in progress, so the old context can be freed once this returns. For the
    // same reason the callback must not call it.
    std::lock_guard<std::mutex> firing(sim::sai().fire_mutex);
    std::lock_guard<std::mutex> guard(sim::sai().mutex);
    sim::sai().callback = callback;
    sim::sai().context = context;
}

void kivo_hal_sai_start(void) {
    auto& s = sim::sai();
    std::lock_guard<std::mutex> guard(s.mutex);
    if(s.running) return;
    s.running = true;
    s.next_half = 0;
    s.session++;
    s.sounds++;
    if(!s.wav_dir.empty()) {
        char name[32];
        // The third start gives "/sound-0003.wav"; starts are counted even when no folder is set.
        snprintf(name, sizeof(name), "/sound-%04u.wav", s.sounds);
        s.last_wav = s.wav_dir + name;
        s.wav.open(s.last_wav);
    }
    if(!s.manual) {
        uint64_t session = s.session;
        std::thread([session] { sim::sai().clock_thread(session); }).detach();
    }
}

// Does not wait for a callback in progress, which lets the callback itself stop the sound.
void kivo_hal_sai_stop(void) {
    auto& s = sim::sai();
    std::lock_guard<std::mutex> guard(s.mutex);
    if(!s.running) return;
    s.running = false;
    s.session++;
    s.wav.close();
    s.cond.notify_all();
}

} // extern "C"
