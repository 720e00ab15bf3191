/*
 * Decodes the serial stream of an LED driver chain into the picture the panel would show. feed()
 * splits bytes into clocks, clock() shifts data through the chain and counts the clocks with LE
 * high, and command() acts on that count once LE falls. Latches fill writing_, which becomes
 * showing_ only when a frame is complete. A mutex guards the state shared with viewers, who can
 * watch generation() for changes.
 */
#include "sim_led_matrix.h"

#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr unsigned pixels_per_frame = LedMatrix::width * LedMatrix::height / LedMatrix::stages; // latches
constexpr uint8_t row_blank_bit = 0x20; // a slot with this bit keeps every row dark

// Commands by LE clock count.
constexpr unsigned cmd_latch = 1;
constexpr unsigned cmd_vsync = 3;
constexpr unsigned cmd_write_cfg1 = 4;
constexpr unsigned cmd_write_cfg4 = 10;
constexpr unsigned cmd_enable = 12;
constexpr unsigned cmd_disable = 13;
constexpr unsigned cmd_preactive = 14;

} // namespace

// Needs the mutex held. The frame, vsync and rejection counters, the row table state and the
// scanning state survive a power change.
void LedMatrix::reset_chips() {
    memset(chain_, 0, sizeof(chain_));
    le_clocks_ = 0;
    preactive_ = false;
    for(auto& regs : regs_) regs = Registers();
    latch_count_ = 0;
    writing_ = {};
    showing_ = {};
}

void LedMatrix::set_powered(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(on == powered_) return;
    powered_ = on;
    reset_chips();
    generation_++;
}

void LedMatrix::set_row_table(const uint8_t table[row_slots]) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool on = true;
    for(unsigned i = 0; i < row_slots; i++) {
        if(table[i] & row_blank_bit) on = false;
    }
    if(on != rows_on_) generation_++;
    rows_on_ = on;
}

void LedMatrix::set_scanning(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(on != scanning_) generation_++;
    scanning_ = on;
}

void LedMatrix::feed(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!powered_) return;
    for(size_t i = 0; i < size; i++) {
        uint8_t byte = bytes[i];
        // Each byte holds four clocks, highest pair first, with LE in the upper bit and data in
        // the lower. 0x42 shifts in 1, 0, 0, 0 with LE high on the last clock, which makes a
        // latch.
        for(int pair = 3; pair >= 0; pair--) {
            unsigned bits = (byte >> (pair * 2)) & 3U;
            clock((bits & 2U) != 0, (bits & 1U) != 0);
        }
    }
    // The link stops: LE returns low.
    if(le_clocks_) command(le_clocks_);
    le_clocks_ = 0;
}

// The command runs before this clock's bit is shifted in, so it sees the chain as the last LE-high
// clock left it. Words move from the far end first, so each takes its neighbour's old top bit.
void LedMatrix::clock(bool le, bool sdi) {
    if(!le && le_clocks_) {
        command(le_clocks_);
        le_clocks_ = 0;
    }
    // Data shifts on every clock, LE or not.
    for(unsigned w = stages * 3 - 1; w > 0; w--) {
        chain_[w] = static_cast<uint16_t>((chain_[w] << 1) | (chain_[w - 1] >> 15));
    }
    chain_[0] = static_cast<uint16_t>((chain_[0] << 1) | (sdi ? 1U : 0U));
    if(le) le_clocks_++;
}

void LedMatrix::command(unsigned clocks) {
    if(clocks == cmd_latch) {
        // Latch n of a frame: column offset n / 16, row slot n % 16 (rows 15..8, then 0..7).
        unsigned column = latch_count_ / height;
        // Latch 20 has column 1 and slot 4, so it sets row 11 at x = 1 for stage 0 and x = 25 for
        // stage 1.
        unsigned slot = latch_count_ % height;
        unsigned y = slot < 8 ? 15 - slot : slot - 8;
        for(unsigned stage = 0; stage < stages; stage++) {
            // Stage 0 drives columns 0..23 and sits at the input end of the chain.
            unsigned x = stage * (width / stages) + column;
            Pwm& pixel = writing_[y * width + x];
            pixel.b = chain_[stage * 3 + 2];
            pixel.g = chain_[stage * 3 + 1];
            pixel.r = chain_[stage * 3 + 0];
        }
        // A full frame has rewritten every pixel, so leftovers of an interrupted one never reach
        // showing_.
        if(++latch_count_ == pixels_per_frame) {
            latch_count_ = 0;
            showing_ = writing_;
            frames_++;
            generation_++;
        }
        preactive_ = false;
        return;
    }
    if(clocks == cmd_vsync) {
        // Restarts the latch position; the picture is not swapped here.
        latch_count_ = 0;
        vsyncs_++;
        return;
    }
    if(clocks == cmd_preactive) {
        preactive_ = true;
        return;
    }
    if(clocks >= cmd_write_cfg1 && clocks <= cmd_write_cfg4 && clocks % 2 == 0) {
        // Pre-active allows one command and is then used up. The clock counts 4, 6, 8 and 10
        // select configuration registers 0 to 3.
        if(!preactive_) {
            rejected_++;
            return;
        }
        unsigned reg = (clocks - cmd_write_cfg1) / 2;
        for(unsigned stage = 0; stage < stages; stage++) {
            for(unsigned group = 0; group < 3; group++) regs_[stage].cfg[reg][group] = chain_[stage * 3 + group];
        }
        preactive_ = false;
        return;
    }
    if(clocks == cmd_enable || clocks == cmd_disable) {
        if(!preactive_) {
            rejected_++;
            return;
        }
        for(auto& regs : regs_) regs.output_enabled = clocks == cmd_enable;
        preactive_ = false;
        generation_++;
        return;
    }
    // Reads, debug writes and self-tests change nothing the glass shows.
    preactive_ = false;
}

bool LedMatrix::lit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powered_ && scanning_ && rows_on_ && regs_[0].output_enabled;
}

LedMatrix::Frame LedMatrix::shown() const {
    // lit() locks the same non-recursive mutex, so it must be called before the lock below is
    // taken.
    if(!lit()) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return showing_;
}

LedMatrix::Frame LedMatrix::latched() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return showing_;
}

uint32_t LedMatrix::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

LedMatrix::Registers LedMatrix::registers(unsigned stage) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regs_[stage % stages];
}

uint32_t LedMatrix::frames_completed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

uint32_t LedMatrix::vsync_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vsyncs_;
}

uint32_t LedMatrix::rejected_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
}

// Lifts dim values for an ordinary screen: about 10 % light (6554) becomes 114, while 0 and 65535
// map to 0 and 255.
uint8_t LedMatrix::to_display(uint16_t pwm) {
    float light = static_cast<float>(pwm) / 65535.0f;
    return static_cast<uint8_t>(std::lround(std::pow(light, 0.35f) * 255.0f));
}

} // namespace sim
