#pragma once
/* The simulated co-processor's boot loader, entered when it starts with the
 * boot strap low: a text menu on its serial port, baud rate changes, and a
 * Kermit receiver that checks every packet (framing, block check, sequence)
 * and stores the images it accepts; the next normal start runs them (their
 * versions are what the console reports). Host-side only. */
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    std::string installed_radio_version() const { return installed_version(true); }
    std::string installed_version(bool radio) const;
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

class Copro;

/* The boot loader on its own serial line to the board (a boot-line socket,
 * see sim_boot_line.h): it runs while the co-processor starts with the
 * strap low, and at every normal start the console reports the images it
 * installed. */
class BootloaderPort {
public:
    /* Takes ownership of `fd`. */
    BootloaderPort(Copro* copro, int fd, std::string image_dir);
    ~BootloaderPort();
    BootloaderPort(const BootloaderPort&) = delete;
    BootloaderPort& operator=(const BootloaderPort&) = delete;

    void start();
    void stop();
    /* The co-processor starts: into the boot loader or normally. */
    void on_boot(bool bootloader);

private:
    void reader();
    void send(const std::string& bytes);

    Copro* copro_;
    int fd_;
    int wake_fd_;
    std::mutex mutex_; // the boot loader and whether it runs
    Bootloader loader_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace copro
