/*
 * Reaches a simulator through a popen command line, a PNG decoded in memory and a loopback TCP
 * connection. Failures come back as values, such as a status or pixel count of -1, for the test to
 * assert on.
 */
#include "sim_helpers.h"

#include <spng.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

CtlRun run_ctl(const std::string& socket, const std::string& args) {
    // args stays unquoted so that it can carry several words. The status is pclose's wait status:
    // an exit code of 1 reads as 256.
    std::string command = std::string(PLUMO_CTL_PATH) + " --socket '" + socket + "' " + args + " 2>&1";
    CtlRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return run;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
    run.status = pclose(pipe);
    return run;
}

long long lit_pixels(const std::string& png_path) {
    std::ifstream in(png_path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), {});
    spng_ctx* ctx = spng_ctx_new(0);
    size_t size = 0;
    long long lit = -1;
    if(spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
       spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0) {
        std::vector<unsigned char> rgb(size);
        if(spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            // Only a successful decode leaves -1, so 0 means a readable picture with no bright
            // pixel.
            lit = 0;
            for(size_t i = 0; i + 2 < rgb.size(); i += 3) {
                if(std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) > 80) lit++;
            }
        }
    }
    spng_ctx_free(ctx);
    return lit;
}

ShellSession::ShellSession(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    // Bounds each recv, and so each round of wait_for, to a tenth of a second.
    timeval timeout = {0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

ShellSession::~ShellSession() {
    close(fd_);
}

void ShellSession::write(const std::string& text) {
    // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and end the test process.
    send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

// Searches everything kept in output, so an earlier match counts until the caller clears it. A
// timeout makes recv return -1, which just uses up a round.
bool ShellSession::wait_for(const std::string& text, int tenths) {
    for(int i = 0; i < tenths && output.find(text) == std::string::npos && !closed; i++) {
        char buffer[512];
        ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
        if(got > 0) output.append(buffer, static_cast<size_t>(got));
        if(got == 0) closed = true;
    }
    return output.find(text) != std::string::npos;
}

void sim_card_mark_set_up(const std::string& card_dir) {
    std::filesystem::create_directories(card_dir + "/ext/apps_data/power_on");
    std::ofstream(card_dir + "/ext/apps_data/power_on/done.txt");
}
