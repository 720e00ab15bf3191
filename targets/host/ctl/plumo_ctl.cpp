/* plumo-ctl: drives the simulated world of a running plumo-sim through its
 * control socket. */
#include "ctl_shell.h"
#include "ctl_view.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reads the leading options, then takes one of three paths: the shell command is handed over
// before any socket is opened, the picture commands get the connected socket, and anything else
// goes through run_command, one call per command line. Text received from the socket collects in
// one string that main owns and passes to each run_command call, so bytes that arrive after a
// status line are kept for the next answer. The exit status is 2 for bad options and 1 for a
// failed connection or command.
const char* default_socket = "plumo-ctl.sock";

void usage(FILE* out) {
    // This text is a printf format, so a literal percent sign added to it must be doubled.
    fprintf(out,
            "Usage: plumo-ctl [--socket PATH] [COMMAND [ARGS...]]\n"
            "       plumo-ctl shell [--host HOST] [--port PORT]\n"
            "Sends one command to a running plumo-sim, or, without a command, each line of\n"
            "standard input. Prints the answer; the exit status is 0 when every command\n"
            "succeeded.\n"
            "\n"
            "  --socket PATH   the simulator's control socket (default %s)\n"
            "  --help          this text\n"
            "\n"
            "\"shell\" opens the device's shell in this terminal (see plumo-ctl shell --help).\n"
            "\n"
            "Commands (\"help\" lists what the simulator offers):\n"
            "  key press|release ok|back|start     hold or let go of a button\n"
            "  key tap ok|back|start|up|down [MS]  a short press (up/down: one encoder step)\n"
            "  encoder DELTA                       one encoder message\n"
            "  switch 0-4|vorn|status|off|apps|settings\n"
            "  fault crc|stall [MS]|resync|size|console  co-processor faults\n"
            "  view                                both displays live in this terminal (24-bit colour);\n"
            "                                      keys typed there work the device, q quits\n"
            "  screenshot front|back FILE.png      write what a display shows as a picture\n"
            "  light LUX | light ramp FROM TO MS   light on the sensor (lux; a ramp over MS)\n"
            "  light raw DATA0 DATA1 | light fail on|off\n"
            "  battery PERCENT | battery insert|remove | battery load MA\n"
            "  battery capacity MAH | battery speed FACTOR\n"
            "  usb plug [5v|9v|pps|legacy|hrst] | usb unplug | usb suspend|resume|status\n"
            "  charger fault NAME on|off | charger clear | charger absent|present\n"
            "  wifi status|drop|restore | wifi ap list|set|remove ...   the simulated Wi-Fi\n"
            "  ble connect|disconnect|pair|unpair|status   the simulated phone's BLE link\n"
            "  demo [on|off|next|prev|page N|NAME] the GUI modules' demo over the applications\n"
            "  status                              the world: lux, battery, USB, charger, lights\n",
            default_socket);
}

// Returns a connected descriptor that the caller must close, or -1.
int connect_to(const std::string& path) {
    sockaddr_un address = {};
    // The path needs room for its terminating zero: with a 108-byte sun_path, 107 characters fit
    // and 108 are refused.
    if(path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends one line and prints the answer up to its status line. */
bool run_command(int fd, const std::string& line, std::string& pending) {
    std::string request = line + "\n";
    // Without MSG_NOSIGNAL, writing to a closed socket would raise SIGPIPE and end the process
    // before the message below. A short send counts as a failure too.
    if(send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        fprintf(stderr, "plumo-ctl: the simulator went away\n");
        return false;
    }
    // Whole lines already held are used up before recv may block. If "lux: 5\nO" arrives and then
    // "K\n", the first pass prints "lux: 5" and keeps "O", and the second completes "OK" and
    // returns.
    for(;;) {
        size_t end;
        while((end = pending.find('\n')) != std::string::npos) {
            std::string answer = pending.substr(0, end);
            pending.erase(0, end + 1);
            if(answer == "OK") return true;
            if(answer.rfind("ERROR", 0) == 0) {
                // The reason starts after the six characters of "ERROR ": "ERROR bad key" prints
                // "bad key", while a bare "ERROR" prints "error".
                fprintf(stderr, "plumo-ctl: %s\n", answer.size() > 6 ? answer.c_str() + 6 : "error");
                return false;
            }
            printf("%s\n", answer.c_str());
        }
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) {
            fprintf(stderr, "plumo-ctl: the simulator went away\n");
            return false;
        }
        pending.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string path = default_socket;
    int first = 1;
    // Options end at the first argument without "--", so later ones belong to the command.
    while(first < argc && strncmp(argv[first], "--", 2) == 0) {
        if(strcmp(argv[first], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        // A --socket without a value falls through to the usage text.
        if(strcmp(argv[first], "--socket") == 0 && first + 1 < argc) {
            path = argv[first + 1];
            first += 2;
            continue;
        }
        usage(stderr);
        return 2;
    }
    if(first < argc && strcmp(argv[first], "shell") == 0) return ctl::shell_main(argc - first - 1, argv + first + 1);
    int fd = connect_to(path);
    if(fd < 0) {
        fprintf(stderr, "plumo-ctl: no simulator on %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    if(first < argc && ctl_view::handles(argv[first])) {
        int status = ctl_view::run(fd, std::vector<std::string>(argv + first, argv + argc));
        close(fd);
        return status;
    }
    std::string pending;
    bool ok = true;
    if(first < argc) {
        std::string line;
        // Words are joined by single spaces, so the boundaries of quoted arguments are lost.
        for(int i = first; i < argc; i++) {
            if(i > first) line.push_back(' ');
            line.append(argv[i]);
        }
        ok = run_command(fd, line, pending);
    } else {
        std::string line;
        while(std::getline(std::cin, line)) {
            if(line.empty()) continue;
            // run_command stands on the left of && so that later lines still run after one has
            // failed, while ok stays false.
            ok = run_command(fd, line, pending) && ok;
        }
    }
    close(fd);
    return ok ? 0 : 1;
}
