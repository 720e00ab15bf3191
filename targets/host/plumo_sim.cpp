/* plumo-sim: the device simulator. Parses its options, configures the
 * simulated board and boots the firmware as the device's reset entry does. */
#include <stdint.h>

#include "firmware_main.h"
#include "sim_test_screen.h"
#include "kivo_hal/sim_board.h"

#include <copro_world.h>
#include <sim_copro_wire.h>
#include <sim_ctl.h>
#include <sim_display_ctl.h>

#include <kivo.h>

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <memory>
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
            "  --ctl-socket PATH   control socket of the simulated world, for plumo-ctl\n"
            "                      (default plumo-ctl.sock)\n"
            "  --switch POS        switch position at start, 0 to 4 (default 0)\n"
            "  --copro-socket PATH attach an external co-processor instead of the built-in one:\n"
            "                      listen on PATH (serial stream) and PATH.lines (its lines)\n"
            "                      and wait for it before booting\n"
            "  --no-keys           do not read keys from the terminal\n"
            "  --no-test-screen    leave the displays to the firmware alone (no test screen\n"
            "                      below the applications)\n"
            "  --defaults DIR      default card content written onto a fresh card\n"
            "                      (default: the one this build made)\n"
            "  --write-defaults    write the default content also onto a card that has files\n"
            "                      (replaces those files, leaves the others)\n"
            "  --inject-crash MS   test hook: crash the firmware MS milliseconds after boot (first boot only)\n"
            "  --help              this text\n");
}

void print_copro_note(const std::string& text) {
    fprintf(stderr, "[917] %s\r\n", text.c_str());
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
#ifdef PLUMO_SDCARD_DEFAULTS_DIR
    config.defaults_dir = PLUMO_SDCARD_DEFAULTS_DIR;
#endif
    for(int i = 0; i < argc; i++) config.argv.emplace_back(argv[i]);

    enum {
        OptSdcard = 1,
        OptLogFile,
        OptHeap,
        OptHaltOnCrash,
        OptDebug,
        OptInjectCrash,
        OptHelp,
        OptCtlSocket,
        OptSwitch,
        OptCoproSocket,
        OptNoKeys,
        OptDefaults,
        OptNoTestScreen,
        OptWriteDefaults,
    };
    static const option options[] = {
        {"sdcard", required_argument, nullptr, OptSdcard},
        {"log-file", required_argument, nullptr, OptLogFile},
        {"heap", required_argument, nullptr, OptHeap},
        {"halt-on-crash", no_argument, nullptr, OptHaltOnCrash},
        {"debug", no_argument, nullptr, OptDebug},
        {"inject-crash", required_argument, nullptr, OptInjectCrash},
        {"help", no_argument, nullptr, OptHelp},
        {"ctl-socket", required_argument, nullptr, OptCtlSocket},
        {"switch", required_argument, nullptr, OptSwitch},
        {"copro-socket", required_argument, nullptr, OptCoproSocket},
        {"no-keys", no_argument, nullptr, OptNoKeys},
        {"defaults", required_argument, nullptr, OptDefaults},
        {"no-test-screen", no_argument, nullptr, OptNoTestScreen},
        {"write-defaults", no_argument, nullptr, OptWriteDefaults},
        {nullptr, 0, nullptr, 0},
    };
    bool debug = false;
    int crash_after_ms = -1;
    std::string ctl_socket = "plumo-ctl.sock";
    std::string copro_socket;
    bool keys = true;
    bool test_screen = true;
    copro::BuiltinOptions copro_options;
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
        case OptCtlSocket:
            ctl_socket = optarg;
            break;
        case OptSwitch: {
            int position = atoi(optarg);
            if(position < 0 || position > 4 || !isdigit(static_cast<unsigned char>(optarg[0]))) {
                fprintf(stderr, "plumo-sim: --switch takes a position from 0 to 4\n");
                return 2;
            }
            copro_options.switch_position = static_cast<uint8_t>(position);
            break;
        }
        case OptCoproSocket:
            copro_socket = optarg;
            break;
        case OptNoKeys:
            keys = false;
            break;
        case OptDefaults:
            config.defaults_dir = optarg;
            break;
        case OptNoTestScreen:
            test_screen = false;
            break;
        case OptWriteDefaults:
            config.write_defaults = true;
            break;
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

    // The network co-processor on the other end of the intercom.
    std::unique_ptr<copro::Copro> builtin;
    if(copro_socket.empty()) {
        copro_options.config.log = print_copro_note;
        builtin = copro::start_builtin(copro_options);
        if(!builtin) {
            fprintf(stderr, "plumo-sim: cannot start the co-processor simulator\n");
            return 1;
        }
        copro::add_ctl_commands(*builtin);
    } else if(!sim::copro_wire_listen(copro_socket)) {
        fprintf(stderr, "plumo-sim: cannot listen on %s\n", copro_socket.c_str());
        return 1;
    }

    static sim::ctl::Server ctl_server;
    if(!ctl_server.start(ctl_socket)) fprintf(stderr, "plumo-sim: no control socket on %s\n", ctl_socket.c_str());
    if(keys && sim::ctl::keyboard_start()) {
        config.before_exit = sim::ctl::keyboard_restore_terminal;
        fputs(sim::ctl::keyboard_help().c_str(), stderr);
    }
    // Both panels on the control interface; the GUI's test screen below the applications.
    sim::view::add_ctl_commands();
    if(test_screen) sim::start_test_screen();
    firmware_main();
    return 0;
}
