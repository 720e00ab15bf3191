/*
 * Acts as the module's boot loader on the board's serial line: single keys drive its menus, a
 * Kermit transfer brings in an image, and the image is stored as a file whose version a later
 * normal start reports. BootloaderPort's thread reads the line, takes it apart into pieces with a
 * baud rate, and feeds the matching ones to Bootloader::receive. Replies return through the send_
 * callback to BootloaderPort::send while mutex_ is still held. That mutex guards the loader's
 * state between the thread and on_boot.
 */
#include "copro_bootloader.h"

#include "copro.h"
#include "copro_console.h"

#include <sim_boot_line.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace copro {

namespace {

const char* const kGreeting = "\r\nSiWx917 BootLoader\r\nEnter 'U' to continue\r\n";
const char* const kMenu =
    "BootLoader Version 1.0.4 (simulated)\r\n"
    "B  Burn NWP Firmware\r\n"
    "4  Burn M4 Firmware\r\n"
    "1  Load Default NWP Firmware\r\n"
    "b  Change UART Baud Rate\r\n";
const char* const kNext = "Enter Next Command\r\n";
const char* const kRateMenu = "0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";

// Kermit carries small numbers as printable characters: 0 becomes a blank and 94 becomes '~'.
// unchar is the inverse.
uint8_t tochar(size_t x) {
    return static_cast<uint8_t>(x + 32);
}
size_t unchar(uint8_t c) {
    return static_cast<size_t>(c) - 32;
}
// Kermit's one-character check: the low eight bits of the sum, with the top two folded into the
// lower six. A sum of 197 gives 197 + 3 = 200, then 200 & 63 = 8, sent as '('.
uint8_t block_check(const std::string& bytes) {
    uint8_t sum = 0;
    for(char c : bytes) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return tochar((sum + (sum >> 6)) & 0x3F);
}

// The choices have to match kRateMenu. 0 means no such choice, and receive then keeps waiting for
// another key.
uint32_t rate_of(char choice) {
    switch(choice) {
    case '0': return 9600;
    case '1': return 38400;
    case '2': return 230400;
    case '3': return 460800;
    case '4': return 921600;
    case '5': return 115200;
    default: return 0;
    }
}

} // namespace

Bootloader::Bootloader(Send send, std::string image_dir)
    : send_(std::move(send)),
      image_dir_(std::move(image_dir)) {}

void Bootloader::start() {
    state_ = State::Greeting;
    // Set before the greeting is sent, because the port sends at whatever rate the loader has at
    // that moment.
    baud_rate_ = 115200;
    send_(kGreeting);
}

void Bootloader::menu() {
    state_ = State::Menu;
    send_(kMenu);
    send_(kNext);
}

std::string Bootloader::image_path(bool radio) const {
    return image_dir_ + (radio ? "/nwp_image.rps" : "/m4_image.rps");
}

std::string Bootloader::rps_version(const std::string& rps) {
    // The highest offset read below is 47.
    if(rps.size() < 48) return "";
    // The step through uint8_t keeps bytes above 127 from turning into huge numbers where char is
    // signed.
    auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(rps[i])); };
    char text[64];
    // chip, rom, major, minor, security, patch, customer, build
    snprintf(text, sizeof(text), "%x%x.%u.%u.%u.%u.%u.%u", b(47), b(46), b(15), b(14), b(13), b(44), b(45), b(12));
    return text;
}

// Empty when there is no image or when it is too short to hold a version.
std::string Bootloader::installed_version(bool radio) const {
    std::ifstream in(image_path(radio), std::ios::binary);
    if(!in) return "";
    std::stringstream data;
    data << in.rdbuf();
    return rps_version(data.str());
}

// Works byte by byte, so it does not matter how the input is split, and one buffer may cross
// several states: "U41" opens the menu, picks the M4 image and starts the transfer.
void Bootloader::receive(const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        uint8_t byte = data[i];
        switch(state_) {
        case State::Greeting:
            if(byte == 'U') menu();
            break;
        case State::Menu:
            if(byte == 'b') {
                state_ = State::RateMenu;
                send_("Change UART Baud Rate\r\n");
                send_(kRateMenu);
            } else if(byte == 'B' || byte == '4') {
                // Remembered until the end of the transfer, where it chooses the file to write.
                radio_ = byte == 'B';
                state_ = State::Slot;
                send_(radio_ ? "Enter Wireless Image No(0-f)\r\n" : "Enter M4 Image No(1-f)\r\n");
            }
            break;
        case State::RateMenu:
            pending_rate_ = rate_of(static_cast<char>(byte));
            if(pending_rate_ != 0) {
                // Takes effect at once and without a reply. From here the port ignores bytes at
                // the old rate, so the other side has to switch before it sends its 'U'.
                baud_rate_ = pending_rate_;
                state_ = State::RateLeader;
            }
            break;
        case State::RateLeader:
            // The leader at the new rate confirms it.
            if(byte == 'U') {
                send_("Baud Rate was updated successfully!\r\n");
                menu();
            }
            break;
        case State::Slot:
            // The number just opens the transfer and is not kept: image_path has one file for each
            // kind of image.
            if((radio_ && byte == '0') || (!radio_ && byte >= '1' && byte <= '9')) {
                state_ = State::Kermit;
                next_seq_ = 0;
                file_.clear();
                // Needed after a failed transfer: a long packet with a bad header leaves
                // in_packet_ set, and the next transfer would start in the middle of a packet.
                in_packet_ = false;
                send_(radio_ ? "Send NWP firmware(*.rps) \r\n" : "Send MCU firmware(*.rps)\r\n");
            }
            break;
        case State::Kermit:
            kermit_byte(byte);
            break;
        }
    }
}

// Any error ends the transfer and returns to the menu; there is no request to resend. The other
// side has to choose the image again.
void Bootloader::kermit_fail(const char* why) {
    send_(std::string("\r\nKermit error: ") + why + "\r\nUpgradation Failed\r\n");
    menu();
}

// The length counts what follows it: sequence, type, data and check, hence the 3. An empty 'Y' for
// sequence 0 goes out as 01, then "# Y>", then a carriage return.
void Bootloader::kermit_reply(uint8_t seq, uint8_t type, const std::string& data) {
    std::string body;
    body += static_cast<char>(tochar(data.size() + 3));
    body += static_cast<char>(tochar(seq));
    body += static_cast<char>(type);
    body += data;
    send_(std::string("\x01") + body + static_cast<char>(block_check(body)) + "\r");
}

// Collects one packet without its leading 01 and skips whatever lies between packets. expected_ is
// 0 until enough bytes are in to tell the full length.
void Bootloader::kermit_byte(uint8_t byte) {
    if(!in_packet_) {
        if(byte == 0x01) {
            in_packet_ = true;
            packet_.clear();
            expected_ = 0;
        }
        return;
    }
    packet_ += static_cast<char>(byte);
    // LEN SEQ TYPE, or for long packets LEN(blank) SEQ TYPE LENX1 LENX2 HCHECK.
    if(expected_ == 0) {
        if(packet_.size() < 3) return;
        if(static_cast<uint8_t>(packet_[0]) != ' ') {
            // A '#' means 3 more bytes after the length, so 5 with the length itself and the
            // carriage return.
            expected_ = 1 + unchar(static_cast<uint8_t>(packet_[0])) + 1; // LEN..CHECK and CR
        } else {
            if(packet_.size() < 6) return;
            std::string header = packet_.substr(0, 5);
            // The length has its own check because a damaged one would make the code wait for the
            // wrong number of bytes.
            if(block_check(header) != static_cast<uint8_t>(packet_[5])) return kermit_fail("header check");
            // Two digits in base 95, counting the data and the block check: '!' and '%' give 1 *
            // 95 + 5 = 100, so 99 data bytes. The limit of 9024 is 94 * 95 + 94, the value offered
            // in the reply to 'S'.
            size_t field = unchar(static_cast<uint8_t>(packet_[3])) * 95 + unchar(static_cast<uint8_t>(packet_[4]));
            if(field > 9024) return kermit_fail("too long");
            expected_ = 6 + field + 1;
        }
    }
    if(packet_.size() < expected_) return;
    in_packet_ = false;
    if(packet_.back() != '\r') return kermit_fail("end of packet");
    // The check covers everything from the length to the last data byte, including a long packet's
    // header check, but not itself or the carriage return.
    std::string covered = packet_.substr(0, packet_.size() - 2);
    if(block_check(covered) != static_cast<uint8_t>(packet_[packet_.size() - 2])) return kermit_fail("block check");
    bool extended = static_cast<uint8_t>(packet_[0]) == ' ';
    uint8_t seq = static_cast<uint8_t>(unchar(static_cast<uint8_t>(packet_[1])));
    uint8_t type = static_cast<uint8_t>(packet_[2]);
    size_t start = extended ? 6 : 3;
    std::string data = packet_.substr(start, packet_.size() - 2 - start);
    kermit_packet(seq, type, data);
}

void Bootloader::kermit_packet(uint8_t seq, uint8_t type, const std::string& data) {
    // A packet sent a second time has the old number and fails the transfer too. Numbers run from
    // 0 to 63 and then start again.
    if(seq != next_seq_) return kermit_fail("sequence");
    next_seq_ = static_cast<uint8_t>((seq + 1) % 64);
    switch(type) {
    case 'S': {
        // Our own parameters: long packets up to 9024 bytes.
        std::string init = {static_cast<char>(tochar(94)), static_cast<char>(tochar(2)), ' ', '@',
                            static_cast<char>(tochar(13)), '#', 'N', '1', ' ', static_cast<char>(tochar(2)), ' ',
                            static_cast<char>(tochar(9024 / 95)), static_cast<char>(tochar(9024 % 95))};
        kermit_reply(seq, 'Y', init);
        return;
    }
    case 'F':
        // The name in the packet is not used: the menu choice decides where the image goes.
        kermit_reply(seq, 'Y');
        return;
    case 'D':
        for(size_t i = 0; i < data.size(); i++) {
            uint8_t c = static_cast<uint8_t>(data[i]);
            if(c == '#') {
                // A quote and its character have to be in the same packet.
                if(++i == data.size()) return kermit_fail("quote at the end");
                uint8_t q = static_cast<uint8_t>(data[i]);
                // "##" stands for '#' itself; otherwise flipping one bit restores the control
                // byte, so "#M" gives 0D and "#?" gives 7F.
                file_ += static_cast<char>(q == '#' ? q : q ^ 0x40);
            } else if((c & 0x60) == 0 || c == 0x7F) {
                return kermit_fail("unquoted control byte");
            } else {
                file_ += static_cast<char>(c);
            }
        }
        kermit_reply(seq, 'Y');
        return;
    case 'Z':
        kermit_reply(seq, 'Y');
        return;
    case 'B': {
        // Answered before the image is looked at, so the sender's session ends properly; the
        // result follows as plain text. Nothing reaches the disk before this point, and an image
        // that fails the size or magic test leaves the installed one untouched.
        kermit_reply(seq, 'Y');
        bool valid = file_.size() >= 48 && file_.compare(0, 3, kRpsMagic) == 0;
        if(valid) {
            std::ofstream out(image_path(radio_), std::ios::binary | std::ios::trunc);
            out << file_;
            valid = out.good();
        }
        if(!valid) {
            send_("\r\nUpgradation Failed\r\n");
        } else {
            installs_++;
            send_("\r\nUpgradation Successful\r\n");
        }
        menu();
        return;
    }
    default:
        kermit_fail("packet type");
    }
}

BootloaderPort::BootloaderPort(Copro* copro, int fd, std::string image_dir)
    : copro_(copro),
      fd_(fd),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      loader_([this](const std::string& bytes) { send(bytes); }, std::move(image_dir)) {}

// The thread has to be joined before its descriptors are closed. fd_ belongs to this object from
// construction on.
BootloaderPort::~BootloaderPort() {
    stop();
    if(wake_fd_ >= 0) close(wake_fd_);
    if(fd_ >= 0) close(fd_);
}

void BootloaderPort::start() {
    thread_ = std::thread([this] { reader(); });
}

// May be called more than once, as the destructor does after an explicit stop: the join is skipped
// when the thread is already gone.
void BootloaderPort::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
    if(thread_.joinable()) thread_.join();
}

// Reached from the loader inside on_boot and reader, so locking mutex_ here would deadlock.
void BootloaderPort::send(const std::string& bytes) {
    // Called with the lock held: the rate is the boot loader's of the moment.
    if(!sim::boot_line_write(fd_, loader_.baud_rate(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        copro_->log("boot loader: the board's line went away");
    }
}

// Going into the boot loader restarts it from the greeting. On a normal start, an empty version
// leaves the console with the one it had.
void BootloaderPort::on_boot(bool bootloader) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = bootloader;
    if(bootloader) {
        loader_.start();
        return;
    }
    // A normal start runs the images installed before.
    auto* console = static_cast<ConsoleChannel*>(copro_->channel(IntercomChannelIdCli));
    if(!console) return;
    std::string radio = loader_.installed_version(true);
    std::string application = loader_.installed_version(false);
    if(!radio.empty()) console->set_nwp_version(radio);
    if(!application.empty()) console->set_firmware_version(application);
}

void BootloaderPort::reader() {
    // Kept across reads, so that a piece split between two of them can still be put together.
    sim::BootLineReader pieces;
    char buffer[4096];
    for(;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        poll(fds, 2, -1);
        // Tested before the line, so a stop wins over bytes still waiting. The poll has no timeout
        // and relies on this wake to end.
        if(fds[1].revents & POLLIN) return;
        ssize_t n = read(fd_, buffer, sizeof(buffer));
        if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if(n <= 0) return; // the board went away
        pieces.feed(buffer, static_cast<size_t>(n));
        uint32_t rate;
        std::string bytes;
        while(pieces.next(&rate, &bytes)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if(stopping_) return;
            // Outside the boot loader, or at another rate, the bytes are noise.
            if(running_ && rate == loader_.baud_rate()) {
                loader_.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
        }
    }
}

} // namespace copro
