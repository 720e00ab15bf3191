/* Keys typed on the simulator's terminal, turned into control commands. */
#include "sim_ctl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace sim::ctl {

namespace {

struct KeyBinding {
    const char* keys;
    const char* command;
};

// A terminal reports no key releases: every key is a tap; capitals hold the
// key for a long press.
constexpr KeyBinding bindings[] = {
    {"\r", "key tap ok"},
    {"\n", "key tap ok"},
    {"o", "key tap ok"},
    {"O", "key tap ok 1000"},
    {"\x7f", "key tap back"},
    {"\b", "key tap back"},
    {"b", "key tap back"},
    {"B", "key tap back 1000"},
    {" ", "key tap start"},
    {"s", "key tap start"},
    {"S", "key tap start 1000"},
    {"\x1b[A", "key tap up"},
    {"u", "key tap up"},
    {"\x1b[B", "key tap down"},
    {"d", "key tap down"},
    {"1", "switch 0"},
    {"2", "switch 1"},
    {"3", "switch 2"},
    {"4", "switch 3"},
    {"5", "switch 4"},
};

std::thread g_reader;
int g_wake_fd = -1;
bool g_terminal_changed = false;

void on_signal(int sig) {
    keyboard_restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

/* Reads the rest of an escape sequence, if it comes at once. */
std::string read_sequence(char first) {
    std::string keys(1, first);
    if(first != '\x1b') return keys;
    for(int i = 0; i < 2; i++) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if(poll(&fd, 1, 30) <= 0) break;
        char next;
        if(read(STDIN_FILENO, &next, 1) != 1) break;
        keys += next;
    }
    return keys;
}

void reader() {
    for(;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
        if(poll(fds, 2, -1) < 0) continue;
        if(fds[1].revents & POLLIN) return;
        char key;
        if(read(STDIN_FILENO, &key, 1) != 1) return; // end of input
        std::string keys = read_sequence(key);
        if(keys == "?" || keys == "h") {
            fputs(keyboard_help().c_str(), stderr);
            continue;
        }
        std::string command = keyboard_command(keys);
        if(command.empty()) continue;
        Reply reply = execute(command);
        if(!reply.ok) fprintf(stderr, "\r\n%s: %s\r\n", command.c_str(), reply.text.c_str());
    }
}

} // namespace

std::string keyboard_command(const std::string& keys) {
    for(const auto& binding : bindings) {
        if(keys == binding.keys) return binding.command;
    }
    return {};
}

std::string keyboard_help() {
    return "\r\nKeys: Enter/o Ok, Backspace/b Back, Space/s Start, Up/u and Down/d the encoder,\r\n"
           "      O B S hold Ok, Back, Start for a long press, 1-5 switch positions 0-4, ? this help\r\n";
}

void keyboard_restore_terminal() {
    if(!g_terminal_changed) return;
    termios mode;
    if(tcgetattr(STDIN_FILENO, &mode) != 0) return;
    // Line mode back on, whatever it was at start (a reset may have executed
    // the simulator anew on a terminal that was still in key mode).
    mode.c_lflag |= ICANON | ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

bool keyboard_start() {
    if(!isatty(STDIN_FILENO) || g_reader.joinable()) return false;
    termios mode;
    if(tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    mode.c_lflag &= ~(ICANON | ECHO); // signals (Ctrl+C) stay on
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if(tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
    g_terminal_changed = true;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    g_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_reader = std::thread(reader);
    return true;
}

void keyboard_stop() {
    if(g_reader.joinable()) {
        uint64_t one = 1;
        ssize_t ignored = write(g_wake_fd, &one, sizeof(one));
        (void)ignored;
        g_reader.join();
        close(g_wake_fd);
        g_wake_fd = -1;
    }
    keyboard_restore_terminal();
    g_terminal_changed = false;
}

} // namespace sim::ctl
