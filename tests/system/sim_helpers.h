#pragma once
/* What the system tests do to a running simulator from outside: plumo-ctl
 * runs, pictures of the panels, and shell sessions over TCP. */
#include <cstdint>
#include <string>

/* One plumo-ctl run against the control socket: exit status and output
 * (standard output and error). */
struct CtlRun {
    int status = -1;
    std::string out;
};
CtlRun run_ctl(const std::string& socket, const std::string& args);

/* Pixels of a PNG picture of a panel clearly brighter than the glass of a
 * dark pixel (any channel above 80); -1 when the picture cannot be read. */
long long lit_pixels(const std::string& png_path);

/* One interactive TCP session with the device's shell (or any line peer on
 * 127.0.0.1). */
class ShellSession {
public:
    explicit ShellSession(uint16_t port);
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    bool connected() const {
        return connected_;
    }
    void write(const std::string& text);
    /* Reads until `text` has arrived (kept in `output`), the peer closed or
     * `tenths` tenths of a second passed. */
    bool wait_for(const std::string& text, int tenths = 100);

    std::string output;
    bool closed = false;

private:
    int fd_ = -1;
    bool connected_ = false;
};

/* Puts the first-run marker on a card folder before the simulator first
 * starts on it, so that the boot goes straight to the switch's application
 * instead of holding the first-run screen. */
void sim_card_mark_set_up(const std::string& card_dir);
