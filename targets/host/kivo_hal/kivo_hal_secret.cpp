/* The simulated board keeps its secret in the state folder beside the
 * retained record, outside both SD card volumes, made once from the host's
 * random source (the real board reads it from protected flash). */
#include "kivo_hal_secret.h"
#include "sim_board.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
bool g_loaded = false;
uint8_t g_secret[KIVO_HAL_SECRET_SIZE];

bool read_exact(const std::string& path, uint8_t* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if(fd < 0) return false;
    ssize_t n = read(fd, out, KIVO_HAL_SECRET_SIZE);
    close(fd);
    return n == KIVO_HAL_SECRET_SIZE;
}

} // namespace

extern "C" void kivo_hal_secret_get(uint8_t secret[KIVO_HAL_SECRET_SIZE]) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if(!g_loaded) {
        std::string path = sim::board_config().state_dir + "/.device_secret";
        if(!read_exact(path, g_secret)) {
            if(getrandom(g_secret, sizeof(g_secret), 0) != static_cast<ssize_t>(sizeof(g_secret))) abort();
            mkdir(sim::board_config().state_dir.c_str(), 0700);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if(fd >= 0) {
                ssize_t n = write(fd, g_secret, sizeof(g_secret));
                close(fd);
                if(n != static_cast<ssize_t>(sizeof(g_secret))) unlink(path.c_str());
            } else {
                // Another process made it first: use that one.
                read_exact(path, g_secret);
            }
        }
        g_loaded = true;
    }
    memcpy(secret, g_secret, KIVO_HAL_SECRET_SIZE);
}
