/*
 * Looks up the nudge for an animation frame in a fixed table of change points, and tells the
 * caller which frame to ask about next, so frames in between need no call.
 */
#include "wave_invitation.h"

#include <kivo.h>

#include <stddef.h>

namespace {

struct WaveInvitationStep {
    uint32_t frame;
    int32_t offset;
};

/* The crest passes under the target: down 1, 2, 1, back, then once more a little. */
constexpr WaveInvitationStep wave_invitation_steps[] = {
    {WAVE_INVITATION_FIRST_STEP_FRAME, 1},
    {6, 2},
    {8, 1},
    {12, 0},
    {24, 1},
    {30, 0},
};
constexpr size_t wave_invitation_step_count = sizeof(wave_invitation_steps) / sizeof(wave_invitation_steps[0]);

} // namespace

extern "C" uint32_t wave_invitation_step(uint32_t frame, int32_t* offset) {
    kivo_check(offset);
    for(size_t i = 0; i < wave_invitation_step_count; i++) {
        if(wave_invitation_steps[i].frame != frame) continue;
        *offset = wave_invitation_steps[i].offset;
        // Frame 8 sets offset 1 and returns 12; frame 30, the last row, sets 0 and returns 2.
        return i + 1 < wave_invitation_step_count ? wave_invitation_steps[i + 1].frame : WAVE_INVITATION_FIRST_STEP_FRAME;
    }
    return WAVE_INVITATION_FIRST_STEP_FRAME;
}
