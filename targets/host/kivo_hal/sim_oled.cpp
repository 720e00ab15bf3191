/*
 * Turns command bytes into panel state and data bytes into graphics RAM, and renders both as 4-bit
 * levels. command() gathers a command and its arguments in pending_, and execute() applies it once
 * it is complete. The window commands place the cursor that data() then writes through. One mutex
 * guards the state; execute() relies on command() holding it. generation_ moves on when the
 * picture may have changed, so a viewer can poll it.
 */
#include "sim_oled.h"

#include <cmath>

namespace sim {

namespace {

/* Argument bytes of each command byte; -1: not a command this model knows. */
int argument_count(uint8_t cmd) {
    switch(cmd) {
    case 0xAE: case 0xAF: case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
    case 0xC0: case 0xC8:
        return 0;
    case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC: case 0xD3: case 0xD5:
    case 0xD9: case 0xDA: case 0xDB:
        return 1;
    case 0x21: case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15; // grey scale table
    default:
        return -1;
    }
}

} // namespace

void Oled::set_powered(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeating the same state does not count as a change. RAM and settings survive a power-off
    // here.
    if(on == powered_) return;
    powered_ = on;
    generation_++;
}

void Oled::command(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(size_t i = 0; i < size; i++) {
        uint8_t byte = bytes[i];
        // Dropping the older half at once keeps the costly erase at the front rare.
        if(log_.size() >= 65536) log_.erase(log_.begin(), log_.begin() + 32768); // a bounded record
        log_.push_back(byte);
        if(pending_.empty()) {
            int args = argument_count(byte);
            // An unknown byte is logged and skipped by itself, since its argument count is not
            // known; the next byte starts a new command.
            if(args < 0) {
                unknown_++;
                continue;
            }
            pending_.push_back(byte);
            pending_args_ = static_cast<size_t>(args);
        } else {
            pending_.push_back(byte);
        }
        // pending_ outlives the call, so a command may be split over several transfers. 0x21 takes
        // two arguments and runs at three bytes; 0xAF runs at once.
        if(pending_.size() == pending_args_ + 1) {
            execute();
            pending_.clear();
        }
    }
}

void Oled::execute() {
    // For a command without arguments this points past the last byte, so only cases with arguments
    // may read it.
    const uint8_t* a = pending_.data() + 1;
    switch(pending_[0]) {
    case 0xAE:
        on_ = false;
        break;
    case 0xAF:
        on_ = true;
        break;
    case 0xA4:
        all_on_ = false;
        break;
    case 0xA5:
        all_on_ = true;
        break;
    case 0xA6:
        inverse_ = false;
        break;
    case 0xA7:
        inverse_ = true;
        break;
    case 0x81:
        contrast_ = a[0];
        break;
    case 0x21:
        // Column addresses wrap at 80, so 80 becomes 0. Setting the window also moves the cursor
        // to its start.
        col_start_ = static_cast<uint8_t>(a[0] % ram_columns);
        col_end_ = static_cast<uint8_t>(a[1] % ram_columns);
        col_ = col_start_;
        break;
    case 0x22:
        row_start_ = static_cast<uint8_t>(a[0] % ram_rows);
        row_end_ = static_cast<uint8_t>(a[1] % ram_rows);
        row_ = row_start_;
        break;
    default:
        // Leaves before the counter below, because these commands do not alter the modelled
        // picture.
        return; // kept, not modelled
    }
    generation_++;
}

void Oled::data(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for(size_t i = 0; i < size; i++) {
        gram_[row_ * ram_columns + col_] = bytes[i];
        // With columns 10 to 12 and rows 0 to 1, the fourth byte lands at row 1, column 10, and
        // the seventh is back at row 0, column 10.
        if(col_ == col_end_) {
            col_ = col_start_;
            row_ = row_ == row_end_ ? row_start_ : static_cast<uint8_t>(row_ + 1);
        } else {
            col_ = static_cast<uint8_t>((col_ + 1) % ram_columns);
        }
    }
    data_bytes_ += static_cast<uint32_t>(size);
    if(size) generation_++;
}

Oled::Frame Oled::ram() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Frame frame;
    for(unsigned y = 0; y < height; y++) {
        for(unsigned x = 0; x < width; x++) {
            uint8_t byte = gram_[y * ram_columns + x / 2];
            // The low nibble is the left pixel: 0xA3 gives level 3 at even x and 10 at odd x.
            frame[y * width + x] = (x & 1U) ? byte >> 4 : byte & 0x0F;
        }
    }
    return frame;
}

bool Oled::lit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powered_ && on_;
}

Oled::Frame Oled::shown() const {
    Frame frame = {};
    // lit() and ram() lock the mutex themselves and it is not recursive, so both must run before
    // the lock below is taken.
    if(!lit()) return frame;
    frame = ram();
    std::lock_guard<std::mutex> lock(mutex_);
    for(auto& level : frame) {
        // Inversion comes second, so all-on together with inverse shows level 0 everywhere.
        if(all_on_) level = 15;
        if(inverse_) level = static_cast<uint8_t>(15 - level);
    }
    return frame;
}

bool Oled::display_on() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return on_;
}

uint8_t Oled::contrast() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contrast_;
}

uint32_t Oled::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

uint32_t Oled::data_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_bytes_;
}

uint32_t Oled::unknown_commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknown_;
}

std::vector<uint8_t> Oled::command_log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void Oled::clear_command_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

uint8_t Oled::to_grey(uint8_t level, uint8_t contrast) {
    // Light grows with the contrast current; the square root keeps dim
    // settings readable on a monitor.
    float scale = std::sqrt((static_cast<float>(contrast) + 1.0f) / 256.0f);
    // 17 stretches 0..15 to 0..255. Level 15 gives 255 at contrast 255, and 180 at contrast 127,
    // where the scale is about 0.707.
    return static_cast<uint8_t>(std::lround(static_cast<float>(level & 0x0F) * 17.0f * scale));
}

} // namespace sim
