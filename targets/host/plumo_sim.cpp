/* plumo-sim: the device simulator. Parses its options, configures the
 * simulated board and boots the firmware as the device's reset entry does. */
#include <stdint.h>

#include "firmware_main.h"
#include "kivo_hal/sim_board.h"

#include <kivo.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

void usage(FILE* out) {
    fprintf(out,
            "Usage: plumo-sim [options]\n"
            "Runs the Plumo firmware on a simulated board until Ctrl-C or a simulated power-off.\n"
            "\n"
            "  --sdcard DIR        SD card folder of the simulated board (default ./sdcard);\n"
            "                      it also keeps the retained boot record across resets\n"
            "  --log-file FILE     write the log (the serial console) to FILE instead of the terminal\n"
            "  --heap BYTES        size of the firmware heap (default 1048576)\n"
            "  --halt-on-crash     keep a crashed device halted instead of letting the watchdog reset it\n"
            "  --debug             set the retained Debug flag (log level debug from the next boot on)\n"
            "  --inject-crash MS   test hook: crash the firmware MS milliseconds after boot (first boot only)\n"
            "  --help              this text\n");
}

} // namespace

/* The firmware's abort and failed standard assertions end in the crash report. */
extern "C" void abort(void) {
    kivo_crash("AbortHandler");
}

extern "C" void __assert_fail(const char* assertion, const char*, unsigned int, const char*) {
    kivo_crash(assertion);
}

int main(int argc, char** argv) {
    sim::BoardConfig& config = sim::board_config();
    for(int i = 0; i < argc; i++) config.argv.emplace_back(argv[i]);

    enum { OptSdcard = 1, OptLogFile, OptHeap, OptHaltOnCrash, OptDebug, OptInjectCrash, OptHelp };
    static const option options[] = {
        {"sdcard", required_argument, nullptr, OptSdcard},
        {"log-file", required_argument, nullptr, OptLogFile},
        {"heap", required_argument, nullptr, OptHeap},
        {"halt-on-crash", no_argument, nullptr, OptHaltOnCrash},
        {"debug", no_argument, nullptr, OptDebug},
        {"inject-crash", required_argument, nullptr, OptInjectCrash},
        {"help", no_argument, nullptr, OptHelp},
        {nullptr, 0, nullptr, 0},
    };
    bool debug = false;
    int crash_after_ms = -1;
    int opt;
    while((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch(opt) {
        case OptSdcard:
            config.state_dir = optarg;
            break;
        case OptLogFile:
            config.log_file = optarg;
            break;
        case OptHeap: {
            long long bytes = atoll(optarg);
            if(bytes < 64 * 1024) {
                fprintf(stderr, "plumo-sim: --heap needs at least 65536 bytes\n");
                return 2;
            }
            setenv("PLUMO_HEAP_SIZE", optarg, 1);
            break;
        }
        case OptHaltOnCrash:
            config.halt_on_crash = true;
            break;
        case OptDebug:
            debug = true;
            break;
        case OptInjectCrash:
            crash_after_ms = atoi(optarg);
            break;
        case OptHelp:
            usage(stdout);
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if(optind < argc) {
        usage(stderr);
        return 2;
    }
    config.set_debug_flag = debug;
    if(crash_after_ms >= 0) {
        // The reset after the crash boots without the hook.
        std::vector<std::string> kept;
        for(size_t i = 0; i < config.argv.size(); i++) {
            if(config.argv[i] == "--inject-crash") {
                i++;
                continue;
            }
            if(config.argv[i].rfind("--inject-crash=", 0) == 0) continue;
            kept.push_back(config.argv[i]);
        }
        config.argv = kept;
        std::thread([crash_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(crash_after_ms));
            kivo_crash("Injected crash");
        }).detach();
    }
    firmware_main();
    return 0;
}
