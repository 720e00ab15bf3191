/*
 * Measures how long the audio service takes to refill one half of its output buffer, and how often
 * it allocates while doing so. The main function boots the host runtime, writes a test sound to
 * the card, switches the simulated audio interface to manual stepping and starts the service on
 * its own thread. The benchmark then steps the interface one half at a time and watches the
 * service thread's blocked state to learn when the work is over. The two threads share the service
 * pointer, which has to be published before the benchmark uses it.
 */
#include <audio_i.h>
#include <benchmark/benchmark.h>
#include <port_host.h>
#include <host_boot.h>
#include <kivo_hal_sai.h>
#include <kivo.h>
#include <sim_audio.h>
#include <storage/storage.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The playing time of one half, which is the time the service has before the next half is due.
constexpr double kHalfSeconds = double(AUDIO_HALF_SAMPLES) / KIVO_HAL_SAI_SAMPLE_RATE;
// That is 1,323,000 samples; at two bytes each, main writes 2,646,000 bytes.
constexpr size_t kSoundSamples = 44100 * 30; // 30 s: 646 halves per play

std::atomic<Audio*> g_audio{nullptr};
KivoThread* g_audio_thread = nullptr;

// The pointer is stored before the event loop starts, since kivo_event_loop_run holds this thread
// while the service works and main is waiting for the pointer.
int32_t audio_thread(void*) {
    Audio* audio = audio_alloc();
    g_audio = audio;
    kivo_event_loop_run(audio->event_loop);
    return 0;
}

bool audio_idle() {
    return kivo_port_task_is_blocked(static_cast<KivoPortTask*>(kivo_thread_get_id(g_audio_thread)));
}

// Spins without sleeping, so that no sleep's wake-up delay is added to the measured time.
void wait_idle() {
    while(!audio_idle()) {
    }
}

/* One half sent by the audio interface and refilled by the service: from
 * the interrupt to the service sleeping again. */
void BM_RefillHalf(benchmark::State& state) {
    // Starting the sound and letting the service settle happens before the loop, so the first fill
    // is not counted.
    if(!audio_play_file(g_audio, "/ext/bench.snd")) abort();
    wait_idle();
    size_t allocations = 0;
    size_t allocations_playing = 0; // in halves after which the sound goes on
    size_t halves = 0;
    double total = 0;
    for(auto _ : state) {
        // The 2000 iterations outlast one play of 646 halves, so the sound ends about three times
        // and is started again here, before the clock and the allocation count are read.
        if(!sim::audio_running()) {
            state.PauseTiming();
            if(!audio_play_file(g_audio, "/ext/bench.snd")) abort();
            wait_idle();
            state.ResumeTiming();
        }
        size_t before = memmgr_heap_get_allocation_count();
        auto start = Clock::now();
        sim::audio_step();
        // The interrupt only raised an event; wait until the loop has handled it.
        while(kivo_port_task_is_blocked(static_cast<KivoPortTask*>(kivo_thread_get_id(g_audio_thread)))) {
            // The service may wake, finish and block again before this loop looks once. Its
            // running state would then never be seen, so the wait gives up after 0.5 ms.
            if(std::chrono::duration<double>(Clock::now() - start).count() > 0.0005) break; // already done
        }
        wait_idle();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        size_t allocated = memmgr_heap_get_allocation_count() - before;
        allocations += allocated;
        // The half in which the sound ends is left out, so allocations made while finishing a play
        // do not show up in this counter.
        if(sim::audio_running()) allocations_playing += allocated;
        total += seconds;
        halves++;
        state.SetIterationTime(seconds);
        sim::audio_take_output();
    }
    // The mean refill time as a part of a half's playing time: 0.2 ms of work for a half of 20 ms
    // would give 0.01.
    state.counters["fraction"] = total / halves / kHalfSeconds;
    state.counters["heap_allocs_per_half"] = double(allocations) / halves;
    state.counters["heap_allocs_while_playing"] = double(allocations_playing);
}
BENCHMARK(BM_RefillHalf)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    host_boot_runtime_with_init();
    Storage* storage_record = host_boot_storage("audio_bench");
    {
        std::string sound(kSoundSamples * 2, '\0');
        // The cast keeps the low byte, so the pattern repeats every 256 bytes and is not silence.
        for(size_t i = 0; i < sound.size(); i++) sound[i] = static_cast<char>(i * 7);
        if(!storage_simply_write_entire_file(storage_record, "/ext/bench.snd", sound.data(), sound.size())) return 1;
    }
    // Set before the service thread exists, so that no half is sent outside the benchmark's own
    // steps.
    sim::audio_set_manual(true);
    g_audio_thread = kivo_thread_alloc_ex("AudioSrv", 8192, audio_thread, nullptr);
    kivo_thread_set_appid(g_audio_thread, "audio");
    kivo_thread_start(g_audio_thread);
    while(!g_audio.load()) {
    }
    audio_set_volume(g_audio, 0.8f); // the volume path runs on every sample

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
