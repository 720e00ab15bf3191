#include "sim_copro_bootloader.h"

#include <copro.h>
#include <copro_bootloader.h>
#include <copro_console.h>
#include <kivo_hal_power.h>
#include <sim_board.h>
#include <sl_updater/sl_updater.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace {

struct BootloaderLine {
    copro::Copro* copro = nullptr;
    std::unique_ptr<copro::Bootloader> loader;
    SlUpdater* updater = nullptr;
    uint32_t local_rate = 0;
    int installs_seen = 0;

    void to_updater(const std::string& bytes) {
        if(!updater || loader->baud_rate() != local_rate) return; // garbage at another rate
        sl_updater_port_receive(updater, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
};

BootloaderLine g_line;

bool line_open(SlUpdater* updater, uint32_t rate, void*) {
    if(!g_line.loader) {
        std::string dir = sim::board_config().state_dir + "/copro_images";
        std::filesystem::create_directories(dir);
        g_line.loader = std::make_unique<copro::Bootloader>(
            [](const std::string& bytes) { g_line.to_updater(bytes); }, dir);
    }
    g_line.updater = updater;
    g_line.local_rate = rate;
    return true;
}

void line_close(void*) {
    g_line.updater = nullptr;
}

void line_set_baud_rate(uint32_t rate, void*) {
    g_line.local_rate = rate;
}

uint32_t line_auto_baud(uint32_t, void*) {
    return g_line.loader->baud_rate() == g_line.local_rate ? g_line.local_rate : 0;
}

size_t line_send(const uint8_t* data, size_t size, void*) {
    if(g_line.loader->baud_rate() == g_line.local_rate) g_line.loader->receive(data, size);
    return size;
}

void line_reset(bool bootloader, void*) {
    kivo_hal_power_reset_917(bootloader);
    if(bootloader) {
        g_line.loader->start();
        return;
    }
    // A normal start runs what the boot loader installed.
    std::string version = g_line.loader->installed_radio_version();
    auto* console = static_cast<copro::ConsoleChannel*>(g_line.copro->channel(IntercomChannelIdCli));
    if(console && !version.empty()) console->set_nwp_version(version);
}

const SlUpdaterPort g_port = {line_open, line_close, line_set_baud_rate, line_auto_baud, line_send, line_reset, nullptr};

} // namespace

void sim_copro_bootloader_attach(copro::Copro* copro) {
    g_line.copro = copro;
    sl_updater_set_default_port(&g_port);
}
