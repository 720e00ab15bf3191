#pragma once
/* Channel 4 of the co-processor: its own command line. The board opens a
 * session with Spawn, types with Data and ends it with Disconnect; the
 * console prompts with "\r\n917>: ", echoes, answers `device_info` (with the
 * radio firmware's version on its "sl_nwp_firmware" line) and ends
 * a session on `exit` or Ctrl-D. */
#include "copro.h"

#include <string>

namespace copro {

class ConsoleChannel : public Channel {
public:
    explicit ConsoleChannel(std::string firmware_version = "1.2.0-sim", std::string nwp_firmware = "1711.2.12.1.3.0.5");

    const char* name() const override {
        return "Console";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;

    bool in_session() const;
    /* The radio firmware the next answers report (after an install). */
    void set_nwp_version(const std::string& version);
    /* The application firmware the next answers report. */
    void set_firmware_version(const std::string& version);
    /* Fault: a message whose header claims more bytes than it carries. */
    bool send_malformed();

private:
    void send_message(uint8_t type, const std::string& payload = {});
    void send_text(const std::string& text);
    void run_line(const std::string& line);
    void end_session();

    std::string firmware_version_;
    // The radio firmware's version as its RPS file writes it.
    std::string nwp_version_;
    mutable std::mutex mutex_;
    bool session_ = false;
    std::string line_;
};

} // namespace copro
