#pragma once
/* The front panel's glass: a model of the LED driver chain and the row
 * select, fed with the bytes the link sends and the row table the scan
 * repeats. It decodes the stream as the chips would (shift chain, LE clock
 * counts, configuration registers, latch count, VSYNC) and keeps the frame
 * they show as 16-bit PWM values per channel. Written from the wire format's
 * description alone, so it is the test oracle of the encoder. Host-side only.
 *
 * Wire: each link byte is 4 clocks, most significant pair first; in a pair
 * the higher bit is LE and the lower SDI. The chain is three stages of three
 * 16-bit words (blue, green, red from the far end). LE high for N clocks
 * tells command N when it falls, or when a transfer ends. */
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sim {

class LedMatrix {
public:
    static constexpr unsigned width = 72;
    static constexpr unsigned height = 16;
    static constexpr unsigned stages = 3;
    static constexpr unsigned row_slots = 24;

    struct Pwm {
        uint16_t r, g, b;
    };
    using Frame = std::array<Pwm, width * height>;

    /* One stage's registers, per channel group (0 red, 1 green, 2 blue). */
    struct Registers {
        uint16_t cfg[4][3] = {};
        bool output_enabled = false;
    };

    /* The panel's supply: off clears the chips. */
    void set_powered(bool on);
    /* One transfer of the link; LE idles low after it. */
    void feed(const uint8_t* bytes, size_t size);
    /* The row scan: its table and whether it runs. */
    void set_row_table(const uint8_t table[row_slots]);
    void set_scanning(bool on);

    /* What the glass shows: black where the panel is dark. */
    Frame shown() const;
    /* The frame the chips display, lit or not. */
    Frame latched() const;
    bool lit() const;
    /* Bumped whenever what the glass shows may have changed. */
    uint32_t generation() const;
    Registers registers(unsigned stage) const;
    /* Frames completed (384 latches), VSYNC commands and refused writes seen. */
    uint32_t frames_completed() const;
    uint32_t vsync_count() const;
    uint32_t rejected_writes() const;

    /* The light of a PWM value as an 8-bit display value (inverse of the
     * panel's gamma, so full brightness shows the frame's own values). */
    static uint8_t to_display(uint16_t pwm);

private:
    void clock(bool le, bool sdi);
    void command(unsigned clocks);
    void reset_chips();

    mutable std::mutex mutex_;
    bool powered_ = false;
    bool scanning_ = false;
    bool rows_on_ = false;
    // The shift chain: word 0 at the input, word 8 at the far end.
    uint16_t chain_[stages * 3] = {};
    unsigned le_clocks_ = 0;
    bool preactive_ = false;
    Registers regs_[stages];
    unsigned latch_count_ = 0;
    Frame writing_ = {};
    Frame showing_ = {};
    uint32_t frames_ = 0;
    uint32_t vsyncs_ = 0;
    uint32_t rejected_ = 0;
    uint32_t generation_ = 0;
};

} // namespace sim
