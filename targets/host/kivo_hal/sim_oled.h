#pragma once
/* The back panel's glass: a model of the OLED controller as the board wires
 * it (SPI with a data/command line). Commands are parsed byte by byte with
 * their argument counts; data bytes go into the graphics RAM (80 bytes of
 * two 4-bit pixels per row, low nibble left) inside the address window,
 * row by row. The panel shows the first 80 rows; remapping, offset and the
 * analogue settings of the start-up list are kept but not modelled. Host-side only. */
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

class Oled {
public:
    static constexpr unsigned width = 160;
    static constexpr unsigned height = 80;
    static constexpr unsigned ram_columns = 80; // bytes per RAM row
    static constexpr unsigned ram_rows = 160;
    using Frame = std::array<uint8_t, width * height>; // 4-bit levels, one per pixel

    void set_powered(bool on);
    void command(const uint8_t* bytes, size_t size);
    void data(const uint8_t* bytes, size_t size);

    /* Levels 0..15 as the glass shows them (all 0 while dark). */
    Frame shown() const;
    /* The RAM's first 80 rows as levels, lit or not. */
    Frame ram() const;
    bool lit() const;
    bool display_on() const;
    uint8_t contrast() const;
    uint32_t generation() const;
    uint32_t data_bytes() const;       // pixel bytes received
    uint32_t unknown_commands() const; // command bytes not in the table
    /* Every command byte (with its arguments) in order, for tests. */
    std::vector<uint8_t> command_log() const;
    void clear_command_log();

    /* A level as the glass's grey at a contrast. */
    static uint8_t to_grey(uint8_t level, uint8_t contrast);

private:
    void execute();

    mutable std::mutex mutex_;
    bool powered_ = false;
    bool on_ = false;
    bool inverse_ = false;
    bool all_on_ = false;
    uint8_t contrast_ = 0x7F;
    uint8_t col_start_ = 0, col_end_ = ram_columns - 1, row_start_ = 0, row_end_ = ram_rows - 1;
    uint8_t col_ = 0, row_ = 0;
    std::array<uint8_t, ram_columns * ram_rows> gram_ = {};
    std::vector<uint8_t> pending_; // command and arguments so far
    size_t pending_args_ = 0;
    std::vector<uint8_t> log_;
    uint32_t generation_ = 0;
    uint32_t data_bytes_ = 0;
    uint32_t unknown_ = 0;
};

} // namespace sim
