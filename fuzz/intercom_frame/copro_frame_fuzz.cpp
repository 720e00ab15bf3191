/* The co-processor simulator's side: every frame from the board goes
 * through its receive path (check, meta, hand-over to the channel modules). */
#include "fuzz_frame_input.h"

#include <copro_world.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Not started: no wire, no threads; whatever the modules queue is bounded.
    static copro::Copro* copro = [] {
        auto* instance = new copro::Copro(-1, -1);
        copro::add_modules(*instance, {});
        return instance;
    }();
    IntercomFrame frame = fuzz_frame_from(data, size);
    copro->receive_frame(reinterpret_cast<const uint8_t*>(&frame));
    return 0;
}
