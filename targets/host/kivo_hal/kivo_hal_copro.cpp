/* The network co-processor as the board sees it: its serial link, its lines,
 * and its reset. */
#include "kivo_hal_gpio.h"
#include "kivo_hal_power.h"
#include "sim_boot_line.h"
#include "sim_copro_wire.h"
#include "sim_wire_i.h"

#include <core/kernel.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace sim {

// Connects the board to a co-processor process over three Unix sockets: copro_wire_listen waits
// for a peer on each, then hands the descriptors to the UART, the GPIO lines and the boot line.
// The reset function at the end touches no socket itself; its pin changes travel over the lines
// socket through the GPIO code. The serial socket asks for small kernel buffers, which limits how
// much data can queue between the two sides.
void copro_wire_tune_socket(int fd) {
    int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A negative lines_fd is still passed on: lines_attach then drops the old peer and leaves the
// lines without one.
void copro_wire_attach(int data_fd, int lines_fd) {
    if(data_fd >= 0) copro_wire_tune_socket(data_fd);
    if(lines_fd >= 0) fcntl(lines_fd, F_SETFD, FD_CLOEXEC);
    uart_replace(KivoHalSerialIdUsart1, std::make_shared<SimUart>(data_fd));
    lines_attach(lines_fd);
}

namespace {

int listen_on(const std::string& path) {
    sockaddr_un address = {};
    if(path.size() >= sizeof(address.sun_path)) return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    unlink(path.c_str()); // left by an earlier run, or by the run before a reset
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Blocks until a peer connects. It uses up listen_fd even when accept4 fails, so callers must not
// close it again.
int accept_one(int listen_fd, const std::string& path) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    close(listen_fd);
    unlink(path.c_str());
    return fd;
}

} // namespace

bool copro_wire_listen(const std::string& path) {
    // The serial stream, the lines, and the boot loader's own line.
    const std::string paths[3] = {path, path + ".lines", path + ".boot"};
    int listening[3];
    int fds[3] = {-1, -1, -1};
    bool ok = true;
    // All three sockets listen before the first accept, so the peer may connect in any order. Each
    // entry is assigned even after a failure because the next loop reads them all.
    for(int i = 0; i < 3; i++) {
        listening[i] = listen_on(paths[i]);
        ok = ok && listening[i] >= 0;
    }
    if(ok) {
        fprintf(stderr, "Waiting for the co-processor on %s, %s and %s\n", paths[0].c_str(), paths[1].c_str(),
                paths[2].c_str());
    }
    for(int i = 0; i < 3; i++) {
        // If the second accept fails, the third listener is closed here unused and the first
        // connection is closed below.
        if(ok) fds[i] = accept_one(listening[i], paths[i]);
        else if(listening[i] >= 0) close(listening[i]);
        ok = ok && fds[i] >= 0;
    }
    if(!ok) {
        for(int fd : fds) {
            if(fd >= 0) close(fd);
        }
        return false;
    }
    copro_wire_attach(fds[0], fds[1]);
    boot_line_attach(fds[2]);
    return true;
}

} // namespace sim

extern "C" void kivo_hal_power_reset_917(bool bootloader) {
    // On freshly attached lines a boot loader reset sends "swo 0", "rst 0", "rst 1", "swo 1". The
    // strap must be low before reset ends.
    kivo_hal_gpio_init(&gpio_917_swo, KivoHalGpioModeOutputPushPull, KivoHalGpioPullNo);
    kivo_hal_gpio_write(&gpio_917_swo, !bootloader);
    kivo_hal_gpio_init(&gpio_917_rst, KivoHalGpioModeOutputPushPull, KivoHalGpioPullNo);
    kivo_hal_gpio_write(&gpio_917_rst, false);
    kivo_delay_ms(20);
    // Switching to input releases the line, which reads high again and ends the reset.
    kivo_hal_gpio_init(&gpio_917_rst, KivoHalGpioModeInput, KivoHalGpioPullNo);
    // The boot loader samples the strap a while after reset ends.
    if(bootloader) kivo_delay_ms(150);
    kivo_hal_gpio_init(&gpio_917_swo, KivoHalGpioModeInput, KivoHalGpioPullNo);
}
