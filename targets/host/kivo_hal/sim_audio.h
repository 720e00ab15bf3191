#pragma once
/* The simulated audio output: the serial audio interface sending its
 * buffer on the real timing (or stepped by tests), and the amplifier's
 * sink: one WAV file per played sound in a folder, and a capture for
 * tests. Host-side only. */
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

/* Folder for the WAV files ("" : none). */
void audio_set_wav_dir(const std::string& dir);
/* Manual timing: halves are sent only by audio_step (tests). */
void audio_set_manual(bool manual);
/* Manual timing: sends the next half (as its interrupt would); false while stopped. */
bool audio_step();
bool audio_running();
/* What reached the speaker since the last take (amplifier on only). */
std::vector<int16_t> audio_take_output();
/* Sounds started so far, and the last WAV file written. */
uint32_t audio_sound_count();
std::string audio_last_wav();

} // namespace sim
