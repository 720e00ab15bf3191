#pragma once
/* The simulated co-processor's boot loader, entered when it starts with the
 * boot strap low: a text menu on its serial port, baud rate changes, and a
 * Kermit receiver that checks every packet (framing, block check, sequence)
 * and stores the images it accepts; the next normal start runs them (their
 * versions are what the console reports). Host-side only. */
#include <cstdint>
#include <functional>
#include <string>

namespace copro {

class Bootloader {
public:
    /* `send` writes to the line at the boot loader's current rate. */
    using Send = std::function<void(const std::string& bytes)>;
    Bootloader(Send send, std::string image_dir);

    /* A start with the strap low: the greeting, at 115 200 baud. */
    void start();
    /* Bytes from the line, already at the boot loader's rate. */
    void receive(const uint8_t* data, size_t size);
    uint32_t baud_rate() const { return baud_rate_; }

    /* The stored images, and the radio image's version text ("" before any). */
    std::string image_path(bool radio) const;
    static std::string rps_version(const std::string& rps);
    std::string installed_radio_version() const;
    int installs() const { return installs_; }
    /* Refuses images whose first bytes are not this text (an "RPS" check). */
    static constexpr const char* kRpsMagic = "RPS";

private:
    enum class State { Greeting, Menu, RateMenu, RateLeader, Slot, Kermit };
    void menu();
    void kermit_byte(uint8_t byte);
    void kermit_packet(uint8_t seq, uint8_t type, const std::string& data);
    void kermit_reply(uint8_t seq, uint8_t type, const std::string& data = "");
    void kermit_fail(const char* why);

    Send send_;
    std::string image_dir_;
    State state_ = State::Greeting;
    uint32_t baud_rate_ = 115200;
    uint32_t pending_rate_ = 0;
    bool radio_ = false;
    int installs_ = 0;
    // Kermit reception
    std::string packet_;
    size_t expected_ = 0;
    uint8_t next_seq_ = 0;
    std::string file_;
    bool in_packet_ = false;
};

} // namespace copro
