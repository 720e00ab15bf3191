/* plumo-copro: the co-processor simulator as a program of its own, for a
 * plumo-sim started with --copro-socket. It connects to the simulator's
 * serial and line sockets, and reconnects after the device resets. */
#include "copro_world.h"

#include <sim_copro_wire.h>
#include <sim_ctl.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Goes to standard output for --help, with exit code 0, and to standard error for a bad command
// line, with exit code 2.
void usage(FILE* out) {
    fprintf(out,
            "Usage: plumo-copro [options] SOCKET\n"
            "Runs the network co-processor simulator as the peer of a plumo-sim started with\n"
            "--copro-socket SOCKET: connects to SOCKET (serial stream), SOCKET.lines and\n"
            "SOCKET.boot (the boot loader's line).\n"
            "\n"
            "  --image-dir DIR     where the boot loader keeps the images it installs\n"
            "                      (default: copro_images in the current folder)\n"
            "  --switch POS        switch position at start, 0 to 4 (default 0)\n"
            "  --ctl-socket PATH   serve the control commands (keys, switch, faults) on PATH\n"
            "  --quiet             no diagnostics on standard error\n"
            "  --help              this text\n");
}

// Blocks until something listens on the path, however long that takes. -1 comes back only when the
// path is too long or no socket can be created.
int connect_to(const std::string& path) {
    sockaddr_un address = {};
    // The path needs room for its terminating zero. On Linux sun_path has 108 bytes, and as
    // ".lines" adds six characters, SOCKET itself can have at most 101.
    if(path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for(;;) {
        // Every attempt uses a new socket, and the failed one is closed before the wait, so long
        // waiting does not pile up descriptors.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) return -1;
        if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(100ms); // the simulator is not (yet, or again) listening
    }
}

} // namespace

int main(int argc, char** argv) {
    copro::BuiltinOptions options;
    std::string ctl_path;
    std::string image_dir = "copro_images";
    bool quiet = false;
    int i = 1;
    // Stops at the first word without "--". An option whose value is missing fails its i + 1 <
    // argc test and lands in the usage branch.
    for(; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        std::string option = argv[i];
        if(option == "--help") {
            usage(stdout);
            return 0;
        } else if(option == "--quiet") {
            quiet = true;
        } else if(option == "--switch" && i + 1 < argc) {
            int position = atoi(argv[++i]);
            if(position < 0 || position >= InputSwitchPositionMAX) {
                usage(stderr);
                return 2;
            }
            options.switch_position = static_cast<uint8_t>(position);
        } else if(option == "--ctl-socket" && i + 1 < argc) {
            ctl_path = argv[++i];
        } else if(option == "--image-dir" && i + 1 < argc) {
            image_dir = argv[++i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    // Exactly one word must remain after the options, so options placed behind SOCKET are refused.
    if(i + 1 != argc) {
        usage(stderr);
        return 2;
    }
    std::string path = argv[i];
    if(!quiet) options.config.log = [](const std::string& text) { fprintf(stderr, "[917] %s\n", text.c_str()); };

    std::error_code made;
    // This overload reports failure through the error code instead of by an exception, so a folder
    // that cannot be made does not end the program here.
    std::filesystem::create_directories(image_dir, made);
    // Lives outside the session loop, so the control socket stays open while the device resets;
    // only the commands come and go with each session.
    sim::ctl::Server server;
    if(!ctl_path.empty() && !server.start(ctl_path)) {
        fprintf(stderr, "plumo-copro: cannot serve %s\n", ctl_path.c_str());
        return 1;
    }
    // One pass is one session with the simulator. After a disconnect, connect_to waits until it
    // listens again.
    for(;;) {
        int data_fd = connect_to(path);
        int lines_fd = connect_to(path + ".lines");
        int boot_fd = connect_to(path + ".boot");
        if(data_fd < 0 || lines_fd < 0 || boot_fd < 0) {
            fprintf(stderr, "plumo-copro: cannot connect to %s\n", path.c_str());
            return 1;
        }
        sim::copro_wire_tune_socket(data_fd);
        copro::Copro copro(data_fd, lines_fd, options.config);
        copro::add_modules(copro, options);
        copro.attach_bootloader(boot_fd, image_dir);
        copro.start();
        copro::add_ctl_commands(copro);
        while(!copro.is_disconnected()) std::this_thread::sleep_for(100ms);
        // The commands point into this pass's co-processor, which is destroyed at the end of the
        // loop body, so they go first. The channels still exist after stop, which lets the switch
        // position be read for the next session.
        copro::remove_ctl_commands();
        copro.stop();
        // The switch stays where it was for the next session.
        options.switch_position = static_cast<copro::InputChannel*>(copro.channel(IntercomChannelIdInput))->switch_position();
    }
}
