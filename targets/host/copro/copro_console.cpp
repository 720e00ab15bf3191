/*
 * Runs a small command line for the board over one intercom channel. on_receive decodes a message
 * and, under the mutex, opens or ends a session or feeds typed bytes one at a time into a line
 * buffer; a carriage return hands the line to run_line. Replies go through send_text, which cuts
 * them into messages that fit a frame. Spawn has to come first, since typed data without a session
 * is ignored. The version setters take the same mutex, so a running command sees either the old
 * text or the new one.
 */
#include "copro_console.h"

#include <cli_intercom.h>

namespace copro {

namespace {

constexpr const char* console_prompt = CLI_INTERCOM_PROMPT;
/* Output waits this long for room in the send queue (a long paste echoes a
 * frame per character); only a board that stopped reading loses it. */
constexpr auto console_send_wait = std::chrono::seconds(5);

} // namespace

ConsoleChannel::ConsoleChannel(std::string firmware_version, std::string nwp_firmware)
    : Channel(IntercomChannelIdCli),
      firmware_version_(std::move(firmware_version)),
      nwp_version_(std::move(nwp_firmware)) {
}

// The frame has room for one header byte and a full payload, so longer text has to come through
// send_text, which slices it.
void ConsoleChannel::send_message(uint8_t type, const std::string& payload) {
    uint8_t frame[1 + CLI_INTERCOM_MAX_PAYLOAD];
    size_t size = cli_intercom_message_encode(
        static_cast<CliIntercomMessageType>(type), payload.data(), payload.size(), frame);
    if(!copro()->send_waiting(id(), frame, size, console_send_wait)) copro()->log("Console: output dropped");
}

void ConsoleChannel::send_text(const std::string& text) {
    for(size_t at = 0; at < text.size(); at += CLI_INTERCOM_MAX_PAYLOAD) {
        send_message(CliIntercomMessageTypeData, text.substr(at, CLI_INTERCOM_MAX_PAYLOAD));
    }
}

void ConsoleChannel::end_session() {
    session_ = false;
    line_.clear();
}

// Runs with mutex_ already held by on_receive, so it must not lock it again. An empty line only
// brings a new prompt, and exit returns early so that no prompt follows the Disconnect.
void ConsoleChannel::run_line(const std::string& line) {
    if(line == "device_info") {
        send_text("firmware_version : " + firmware_version_ + "\r\n");
        send_text("chip             : SiWx917 (simulated)\r\n");
        send_text("sl_nwp_firmware  : " + nwp_version_ + "\r\n");
    } else if(line == "exit") {
        end_session();
        send_message(CliIntercomMessageTypeDisconnect);
        return;
    } else if(!line.empty()) {
        send_text("Unknown command: " + line + "\r\n");
    }
    send_text(console_prompt);
}

void ConsoleChannel::on_receive(const uint8_t* data, size_t size) {
    CliIntercomMessageType type;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    if(cli_intercom_message_decode(data, size, &type, &payload, &payload_size) != CliIntercomDecodeOk) {
        copro()->log("Console: malformed message dropped");
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    switch(type) {
    case CliIntercomMessageTypeSpawn:
        session_ = true;
        line_.clear();
        send_text(console_prompt);
        break;
    case CliIntercomMessageTypeDisconnect:
        // Only an open session answers, so a Disconnect that the board sends after exit has closed
        // the session gets no further reply.
        if(session_) {
            end_session();
            send_message(CliIntercomMessageTypeDisconnect);
        }
        break;
    case CliIntercomMessageTypeData:
        if(!session_) break;
        // Testing session_ on each pass drops whatever was pasted after an exit line or a Ctrl-D.
        for(size_t i = 0; i < payload_size && session_; i++) {
            char c = static_cast<char>(payload[i]);
            if(c == '\r') {
                send_text("\r\n");
                std::string line = line_;
                line_.clear();
                run_line(line);
            } else if(c == 0x04) {
                end_session();
                send_message(CliIntercomMessageTypeDisconnect);
            } else if(c == 0x03) {
                line_.clear();
                send_text("^C");
                send_text(console_prompt);
            } else if((c == 0x7F || c == 0x08) && !line_.empty()) {
                // On an empty line a backspace matches no branch, so it cannot rub out the prompt.
                line_.pop_back();
                send_text("\b \b");
            } else if(c >= 0x20 && c < 0x7F) {
                line_ += c;
                send_text(std::string(1, c));
            }
        }
        break;
    }
}

void ConsoleChannel::on_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    end_session();
}

void ConsoleChannel::set_nwp_version(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    nwp_version_ = version;
}

void ConsoleChannel::set_firmware_version(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_version_ = version;
}

bool ConsoleChannel::in_session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

bool ConsoleChannel::send_malformed() {
    // The header claims five bytes of data while only one, the x, follows it.
    const uint8_t bytes[] = {static_cast<uint8_t>(CliIntercomMessageTypeData << 6 | 5), 'x'};
    return copro()->send(id(), bytes, sizeof(bytes));
}

} // namespace copro
