/* plumo-sim: the device simulator. Parses its options, configures the
 * simulated board and boots the firmware as the device's reset entry does. */
#include "sim_copro_bootloader.h"
#include <stdint.h>

#include "firmware_main.h"
#include "kivo_hal/sim_audio.h"
#include "sim_gui_demo.h"
#include "sim_time.h"
#include "sim_test_screen.h"
#include "kivo_hal/sim_board.h"

#include <copro_world.h>
#include <sim_board_ctl.h>
#include <sim_copro_wire.h>
#include <sim_ctl.h>
#include <sim_display_ctl.h>

#include <ble.h>
#include <kivo.h>
#include <network.h>
#include <network_echo.h>
#include <sntp_i.h>
#include <mqtt_client_i.h>
#include <usb_cable.h>
#include <usb_network.h>
#include <wifi.h>

#include <getopt.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns the command line into the simulated board's settings, builds the world around the board
// and then runs the firmware on the main thread. Options land in the shared board configuration or
// in main's locals; from these main sets up the co-processor (built in or on a socket), the
// control socket, the keyboard, the screens and the USB cable. Work that needs the running
// firmware, such as joining Wi-Fi, goes to detached threads that wait for its kernel, because
// firmware_main comes last and holds the main thread. A bad option ends the program with 2, a
// failed start with 1.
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
            "                      listen on PATH (serial stream), PATH.lines (its lines)\n"
            "                      and PATH.boot (its boot loader's line)\n"
            "                      and wait for it before booting\n"
            "  --no-keys           do not read keys from the terminal\n"
            "  --wifi-http-port N  host port forwarded to the device's port 80 over Wi-Fi (default 8080)\n"
            "  --wifi-shell-port N host port forwarded to the device's port 23 over Wi-Fi (default 2323)\n"
            "  --wifi-echo-port N  host port forwarded to the firmware's debug echo server on\n"
            "                      device port 7 (default 8007; 0: a free port, printed)\n"
            "  --wifi-join SSID[:PASSPHRASE]  the device joins this simulated network once Wi-Fi\n"
            "                      is up (it is remembered and joined again at every start);\n"
            "                      default PlumoNet:plumo-sim, the simulated access point, when\n"
            "                      the device has no network of its own; \"none\" joins nothing\n"
            "  --wifi-host NAME=A.B.C.D  a name the simulated LAN's resolver answers\n"
            "                      (\"host.test\" is always the host, 10.0.2.2)\n"
            "  --audio-dir DIR     write each sound the speaker plays as a WAV file into DIR\n"
            "  --no-test-screen    leave the displays to the firmware alone (no test screen\n"
            "                      below the applications)\n"
            "  --gui-demo          show the GUI modules' demo over the applications (keys work\n"
            "                      it; \"plumo-ctl demo\" shows, hides and turns its pages)\n"
            "  --defaults DIR      default card content written onto a fresh card\n"
            "                      (default: the one this build made)\n"
            "  --write-defaults    write the default content also onto a card that has files\n"
            "                      (replaces those files, leaves the others)\n"
            "  --usb-http-port N   host port forwarded to the device's port 80 over the USB cable\n"
            "                      (default 8081; 0: a free port, printed)\n"
            "  --usb-shell-port N  host port forwarded to the device's port 23 over USB (default 2324)\n"
            "  --ble-phone-port N  host port of the simulated phone: its bytes are written to the\n"
            "                      BLE UART, the device's answers come back (default 8082;\n"
            "                      0: a free port, printed)\n"
            "  --ble-enable        switch BLE on once the firmware runs, as the owner would\n"
            "                      (it is remembered: BLE advertises at every start after)\n"
            "  --usb-tap NAME      the USB cable ends in the TAP device NAME (needs root) instead\n"
            "                      of the built-in computer with its forwards\n"
            "  --cloud-url URL     the built-in cloud profiles' broker (mqtts://NAME:PORT) instead\n"
            "                      of the build setting, e.g. a local test broker\n"
            "  --sntp-boot-delay S the first time synchronisation S seconds after boot instead\n"
            "                      of the time settings' boot delay\n"
            "  --matter-node       run the co-processor's Matter stack as a real Matter node on\n"
            "                      Node.js (needs scripts/bootstrap's npm packages); a real\n"
            "                      controller commissions it (default: the built-in stack)\n"
            "  --matter-port N     UDP port of the Matter node (default 5540)\n"
            "  --matter-passcode N setup passcode of the simulated device (default 20202021)\n"
            "  --matter-discriminator N  its discriminator, 0 to 4095 (default 3840)\n"
            "  --inject-crash MS   test hook: crash the firmware MS milliseconds after boot (first boot only)\n"
            "  --help              this text\n");
}

void print_copro_note(const std::string& text) {
    fprintf(stderr, "[917] %s\r\n", text.c_str());
}

/* Host threads touch the firmware's records only once its kernel runs. */
void wait_firmware_running() {
    while(!kivo_kernel_is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

/* The device joins a network as its settings would make it: once the Wi-Fi
 * service runs and has finished its own start (its saved network, if any). */
void sim_wifi_join(copro::WifiControlChannel* radio, const std::string& option) {
    // The first colon parts the two, so "PlumoNet:plumo-sim" gives the SSID "PlumoNet" and the
    // passphrase "plumo-sim". A passphrase may hold further colons, an SSID none. Without a colon
    // substr takes the whole text and the passphrase stays empty.
    size_t colon = option.find(':');
    std::string ssid = option.substr(0, colon);
    std::string passphrase = colon == std::string::npos ? "" : option.substr(colon + 1);
    // A first guess from the passphrase; the security of a simulated access point with the same
    // SSID replaces it below. An SSID the radio does not list keeps the guess.
    uint8_t security = passphrase.empty() ? WifiSecurityModeOpen : WifiSecurityModeWpa2;
    for(const auto& ap : radio->access_points())
        if(ap.ssid == ssid) security = ap.security;
    // The strings are captured by value because the thread outlives this call. The radio is read
    // before the thread starts and not used inside it.
    std::thread([ssid, passphrase, security] {
        wait_firmware_running();
        auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
        WifiInfo info;
        // Waits at most 400 times 50 ms, about 20 seconds, for the state to leave
        // WifiStateUnknown. If it is still unknown after that, the state test further down fails
        // and no join is tried.
        for(int i = 0; i < 400; i++) {
            wifi_get_info(wifi, &info);
            if(info.state != WifiStateUnknown) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Let a saved network's join go first; joining it again is refused harmlessly.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read anew, because a saved network's join may have moved the state during the pause.
        wifi_get_info(wifi, &info);
        // In a state other than these two the option is passed over without a message, and the
        // device keeps the network it has.
        if(info.state == WifiStateDisconnected || info.state == WifiStateConnecting) {
            WifiCredentials credentials = {};
            // snprintf cuts text that is too long and still ends it with a zero, so the fixed
            // fields cannot overflow.
            snprintf(credentials.ssid, sizeof(credentials.ssid), "%s", ssid.c_str());
            snprintf(credentials.passphrase, sizeof(credentials.passphrase), "%s", passphrase.c_str());
            credentials.security_mode = security;
            WifiIpConfig config = {};
            config.mgmt = WifiIpManagementDynamic;
            WifiStatus status = wifi_connect(wifi, &credentials, &config);
            fprintf(stderr, "[917] join \"%s\": %s\r\n", ssid.c_str(), wifi_status_name(status));
        }
        kivo_record_close(RECORD_WIFI);
    }).detach();
}

/* BLE is switched on as the owner's settings would: once its service has
 * finished its own start. */
void sim_ble_enable() {
    std::thread([] {
        wait_firmware_running();
        auto* ble = static_cast<Ble*>(kivo_record_open(RECORD_BLE));
        // The comparison relies on the order of the states: values below BleServiceStateReady
        // count as not ready. After about 20 seconds the waiting ends, and ble_start is tried all
        // the same and its result printed.
        for(int i = 0; i < 400 && ble_get_state(ble) < BleServiceStateReady; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        bool ok = ble_start(ble);
        fprintf(stderr, "[917] BLE enable: %s\r\n", ok ? "advertising" : "failed");
        kivo_record_close(RECORD_BLE);
    }).detach();
}

} // namespace

/* The firmware's abort and failed standard assertions end in the crash report. */
extern "C" void abort(void) {
    kivo_crash("AbortHandler");
}

// Has the signature that glibc's assert macro calls. The text of the failed condition becomes the
// crash message; file, line and function are dropped.
extern "C" void __assert_fail(const char* assertion, const char*, unsigned int, const char*) {
    kivo_crash(assertion);
}

// Runs in phases: parse the options, arm the crash hook, set up the co-processor, open the control
// side, plug in the USB cable, enter the firmware. The co-processor is held by a local and stays
// alive because main does not return while firmware_main runs.
int main(int argc, char** argv) {
    sim::BoardConfig& config = sim::board_config();
#ifdef PLUMO_SDCARD_DEFAULTS_DIR
    // The build's own directory is set first, so that --defaults can overwrite it in the option
    // loop.
    config.defaults_dir = PLUMO_SDCARD_DEFAULTS_DIR;
#endif
    // Copied before getopt_long runs, as that may reorder argv. The copy keeps the program name at
    // index 0.
    for(int i = 0; i < argc; i++) config.argv.emplace_back(argv[i]);

    // Two runs must stay in sequence, since the code subtracts the first value to get an array
    // index: OptWifiHttpPort to OptWifiEchoPort, and OptUsbHttpPort to OptUsbShellPort. The last
    // value is 32; one that reached 63 would be mistaken for '?', getopt_long's sign of an error.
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
        OptWifiHttpPort,
        OptWifiShellPort,
        OptWifiEchoPort,
        OptWifiJoin,
        OptWifiHost,
        OptAudioDir,
        OptDefaults,
        OptNoTestScreen,
        OptGuiDemo,
        OptWriteDefaults,
        OptUsbHttpPort,
        OptUsbShellPort,
        OptUsbTap,
        OptSntpBootDelay,
        OptMatterNode,
        OptMatterPort,
        OptMatterPasscode,
        OptMatterDiscriminator,
        OptBlePhonePort,
        OptBleEnable,
        OptCloudUrl,
    };
    // With a null flag pointer getopt_long returns the last column, an Opt value. The row of zeros
    // ends the table and must stay last.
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
        {"wifi-http-port", required_argument, nullptr, OptWifiHttpPort},
        {"wifi-shell-port", required_argument, nullptr, OptWifiShellPort},
        {"wifi-echo-port", required_argument, nullptr, OptWifiEchoPort},
        {"wifi-join", required_argument, nullptr, OptWifiJoin},
        {"wifi-host", required_argument, nullptr, OptWifiHost},
        {"audio-dir", required_argument, nullptr, OptAudioDir},
        {"defaults", required_argument, nullptr, OptDefaults},
        {"no-test-screen", no_argument, nullptr, OptNoTestScreen},
        {"gui-demo", no_argument, nullptr, OptGuiDemo},
        {"write-defaults", no_argument, nullptr, OptWriteDefaults},
        {"usb-http-port", required_argument, nullptr, OptUsbHttpPort},
        {"usb-shell-port", required_argument, nullptr, OptUsbShellPort},
        {"usb-tap", required_argument, nullptr, OptUsbTap},
        {"sntp-boot-delay", required_argument, nullptr, OptSntpBootDelay},
        {"matter-node", no_argument, nullptr, OptMatterNode},
        {"matter-port", required_argument, nullptr, OptMatterPort},
        {"matter-passcode", required_argument, nullptr, OptMatterPasscode},
        {"matter-discriminator", required_argument, nullptr, OptMatterDiscriminator},
        {"ble-phone-port", required_argument, nullptr, OptBlePhonePort},
        {"ble-enable", no_argument, nullptr, OptBleEnable},
        {"cloud-url", required_argument, nullptr, OptCloudUrl},
        {nullptr, 0, nullptr, 0},
    };
    bool debug = false;
    // Negative means no injected crash; 0 crashes as soon as the hook's thread runs.
    int crash_after_ms = -1;
    std::string ctl_socket = "plumo-ctl.sock";
    // Empty selects the built-in co-processor.
    std::string copro_socket;
    bool keys = true;
    bool test_screen = true;
    bool gui_demo = false;
    copro::BuiltinOptions copro_options;
    // Same order as the three Wi-Fi port options in the enum and as device_ports below; 0 asks for
    // a free port.
    long wifi_ports[3] = {8080, 2323, 8007}; // device ports 80, 23 and 7
    // A fresh simulator is on the simulated LAN at once, as a newcomer expects.
    std::string wifi_join = "PlumoNet:plumo-sim";
    std::vector<std::string> wifi_hosts;
    long usb_ports[2] = {8081, 2324}; // device ports 80 and 23
    long ble_phone_port = 8082;
    bool ble_enable = false;
    std::string usb_tap;
    bool matter_node = false;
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
            // atoll gives 0 for text that is no number, so this check refuses that as well; "1M"
            // reads as 1 and is refused too.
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
            // atoi turns a word into 0, which is a valid position, hence the test of the first
            // character: "abc" would otherwise select 0.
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
        case OptWifiHttpPort:
        case OptWifiShellPort:
        case OptWifiEchoPort: {
            char* end = nullptr;
            long port = strtol(optarg, &end, 10);
            // strtol stops at the first character it cannot use, so *end catches "80x". An empty
            // argument also leaves *end at the zero byte and needs the test of its own.
            if(*optarg == '\0' || *end || port < 0 || port > 65535) {
                fprintf(stderr, "plumo-sim: a port is a number from 0 to 65535\n");
                return 2;
            }
            // For --wifi-shell-port 2400 the index is 1, so 2323 gives way to 2400.
            wifi_ports[opt - OptWifiHttpPort] = port;
            break;
        }
        case OptUsbHttpPort:
        case OptUsbShellPort: {
            char* end = nullptr;
            long port = strtol(optarg, &end, 10);
            if(*optarg == '\0' || *end || port < 0 || port > 65535) {
                fprintf(stderr, "plumo-sim: a port is a number from 0 to 65535\n");
                return 2;
            }
            // OptUsbShellPort gives index 1, the entry for device port 23.
            usb_ports[opt - OptUsbHttpPort] = port;
            break;
        }
        case OptUsbTap:
            usb_tap = optarg;
            break;
        case OptCloudUrl:
            // Compares the eight characters of the scheme; the rest of the URL is not checked
            // here.
            if(strncmp(optarg, "mqtts://", 8) != 0) {
                fprintf(stderr, "plumo-sim: --cloud-url takes an mqtts:// URL\n");
                return 2;
            }
            // optarg points into argv, so the text stays valid while the program runs.
            mqtt_client_set_builtin_url(optarg);
            break;
        case OptSntpBootDelay: {
            char* end = nullptr;
            long seconds = strtol(optarg, &end, 10);
            // An empty argument passes the *end test but reads as 0 seconds, which the lower limit
            // refuses.
            if(*end != '\0' || seconds < 1 || seconds > 600) {
                fprintf(stderr, "plumo-sim: --sntp-boot-delay takes 1 to 600 seconds\n");
                return 2;
            }
            sntp_set_boot_delay_override(static_cast<uint32_t>(seconds));
            break;
        }
        case OptBleEnable:
            ble_enable = true;
            break;
        case OptBlePhonePort: {
            char* end = nullptr;
            long port = strtol(optarg, &end, 10);
            if(*optarg == '\0' || *end || port < 0 || port > 65535) {
                fprintf(stderr, "plumo-sim: a port is a number from 0 to 65535\n");
                return 2;
            }
            ble_phone_port = port;
            break;
        }
        case OptWifiJoin:
            wifi_join = optarg;
            break;
        case OptWifiHost:
            // May be given several times. The entries are checked later, once the built-in
            // co-processor's radio exists to take them.
            wifi_hosts.emplace_back(optarg);
            break;
        case OptAudioDir:
            sim::audio_set_wav_dir(optarg);
            break;
        case OptDefaults:
            config.defaults_dir = optarg;
            break;
        case OptNoTestScreen:
            test_screen = false;
            break;
        case OptGuiDemo:
            gui_demo = true;
            break;
        case OptWriteDefaults:
            config.write_defaults = true;
            break;
        case OptMatterNode:
            matter_node = true;
            break;
        case OptMatterPort:
        case OptMatterPasscode:
        case OptMatterDiscriminator: {
            char* end = nullptr;
            unsigned long value = strtoul(optarg, &end, 10);
            // strtoul accepts a minus sign and wraps, so "-1" would become a huge value; asking
            // for a leading digit refuses signs, blanks and an empty argument.
            bool number = isdigit(static_cast<unsigned char>(optarg[0])) && *end == '\0';
            if(opt == OptMatterPort) {
                if(!number || value > 65535) {
                    fprintf(stderr, "plumo-sim: a port is a number from 0 to 65535\n");
                    return 2;
                }
                copro_options.matter.node_port = static_cast<uint16_t>(value);
            } else if(opt == OptMatterPasscode) {
                if(!number || !copro::matter_passcode_is_valid(static_cast<uint32_t>(value))) {
                    fprintf(stderr, "plumo-sim: --matter-passcode takes 1 to 99999998, not a trivial one\n");
                    return 2;
                }
                copro_options.matter.onboarding.passcode = static_cast<uint32_t>(value);
            } else {
                // The upper limit is the largest 12-bit value, 4096 - 1.
                if(!number || value > 4095) {
                    fprintf(stderr, "plumo-sim: --matter-discriminator takes 0 to 4095\n");
                    return 2;
                }
                copro_options.matter.onboarding.discriminator = static_cast<uint16_t>(value);
            }
            break;
        }
        // getopt_long returns '?' for an unknown option or a missing argument, after printing its
        // own message. The help goes to stderr here, and to stdout when --help asks for it.
        default:
            usage(stderr);
            return 2;
        }
    }
    // optind stands at the first word that is no option. The simulator takes none, so a stray word
    // is an error and is not skipped in silence.
    if(optind < argc) {
        usage(stderr);
        return 2;
    }
    config.set_debug_flag = debug;
    if(crash_after_ms >= 0) {
        // The reset after the crash boots without the hook.
        std::vector<std::string> kept;
        // Both spellings have to go: "--inject-crash 500" is two words, where the extra i++ skips
        // the value, and "--inject-crash=500" is one. From "plumo-sim --debug --inject-crash 500"
        // the list keeps "plumo-sim --debug".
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
    // The switch position and the Wi-Fi, BLE and Matter options take effect in this branch alone;
    // with --copro-socket they are parsed and then left unused.
    if(copro_socket.empty()) {
        // Index for index with wifi_ports: by default host port 8080 leads to device port 80, 2323
        // to 23 and 8007 to 7.
        const uint16_t device_ports[3] = {80, 23, 7};
        for(int i = 0; i < 3; i++)
            copro_options.wifi.forwards.push_back({false, static_cast<uint16_t>(wifi_ports[i]), device_ports[i]});
        copro_options.config.log = print_copro_note;
        // The co-processor keeps its Matter data beside the card, as its flash would.
        mkdir(config.state_dir.c_str(), 0755);
        copro_options.user_data_file = config.state_dir + "/.copro_user_data";
        copro_options.image_dir = config.state_dir + "/copro_images";
        // Needs the state directory made above, since mkdir creates a single level. The results
        // are ignored, because on later runs both directories exist already.
        mkdir(copro_options.image_dir.c_str(), 0755);
        copro_options.matter.state_path = config.state_dir + "/.copro_matter";
        if(matter_node) {
            copro_options.matter.node_dir = copro::matter_node_default_dir();
            copro_options.matter.node_storage = config.state_dir + "/.copro_matter_node";
            copro_options.matter.node_log = config.state_dir + "/.copro_matter_node.log";
        }
        copro_options.ble.phone_port = static_cast<uint16_t>(ble_phone_port);
        // The unique_ptr in main keeps the co-processor alive until firmware_main has returned.
        builtin = copro::start_builtin(copro_options);
        if(!builtin) {
            fprintf(stderr, "plumo-sim: cannot start the co-processor simulator\n");
            return 1;
        }
        copro::add_ctl_commands(*builtin);
        copro::WifiControlChannel* radio = copro::wifi_of(*builtin);
        sim::time::setup(radio);
        for(const auto& entry : wifi_hosts) {
            size_t equals = entry.find('=');
            // The test for '=' has to come first: with npos, equals + 1 would wrap to 0 and the
            // whole entry would be handed over as the address. A false from set_host is reported
            // as the same mistake.
            if(equals == std::string::npos ||
               !radio->set_host(entry.substr(0, equals), entry.substr(equals + 1))) {
                fprintf(stderr, "plumo-sim: --wifi-host takes NAME=A.B.C.D\n");
                return 2;
            }
        }
        // A free port asked for is printed, so that it can be used.
        for(const auto& forward : copro_options.wifi.forwards) {
            if(forward.host_port == 0) {
                // add_forward returns the port that was bound, so a forward with host port 0 is
                // added here, where the number can be printed.
                uint16_t bound = radio->add_forward({false, 0, forward.device_port});
                fprintf(stderr, "[917] device port %u is reachable at 127.0.0.1:%u\r\n", forward.device_port, bound);
            }
        }
        // An empty --wifi-join joins nothing as well, like "none". Without the option the default
        // set above is joined.
        if(!wifi_join.empty() && wifi_join != "none") sim_wifi_join(radio, wifi_join);
        if(ble_enable) sim_ble_enable();
        copro::BleChannel* ble = copro::ble_of(*builtin);
        // A fixed port that works is not mentioned. A message comes when a free port was asked
        // for, or when phone_port() is 0 and there is no phone to reach.
        if(ble_phone_port == 0 || ble->phone_port() == 0) {
            if(ble->phone_port() == 0) {
                fprintf(stderr, "[917] no simulated phone: port %ld is taken\r\n", ble_phone_port);
            } else {
                fprintf(stderr, "[917] the simulated phone is at 127.0.0.1:%u\r\n", ble->phone_port());
            }
        }
    } else if(!sim::copro_wire_listen(copro_socket)) {
        fprintf(stderr, "plumo-sim: cannot listen on %s\n", copro_socket.c_str());
        return 1;
    }
    sim_copro_bootloader_attach();

    sim::ctl::add_board_commands();
    // Static, so it is torn down at process exit and not with main's locals. A failed start costs
    // the control interface alone; the simulator goes on without it.
    static sim::ctl::Server ctl_server;
    if(!ctl_server.start(ctl_socket)) fprintf(stderr, "plumo-sim: no control socket on %s\n", ctl_socket.c_str());
    if(keys && sim::ctl::keyboard_start()) {
        // Set once the keyboard has started, so with --no-keys, or when keyboard_start returns
        // false, no terminal is restored at exit.
        config.before_exit = sim::ctl::keyboard_restore_terminal;
        fputs(sim::ctl::keyboard_help().c_str(), stderr);
    }
    // The firmware's lookups ask the simulated LAN's resolver, and its debug
    // echo server answers on device port 7.
    network_set_dns_server("udp://10.0.2.3:53");
    // The echo server needs the firmware's kernel, which starts in firmware_main further down.
    // Waiting for it here on the main thread would block for ever, hence a thread.
    std::thread([] {
        wait_firmware_running();
        network_echo_start(7);
    }).detach();
    // Both panels on the control interface; the GUI's test screen below the applications.
    sim::view::add_ctl_commands();
    // --no-test-screen leaves out this call alone; the demo is set up in both cases, and its
    // argument says whether it shows at once.
    if(test_screen) sim::start_test_screen();
    // The GUI modules' demo on the top layer, now or when "plumo-ctl demo on" asks.
    sim::start_gui_demo(gui_demo);
    // The computer on the USB cable.
    sim::usb::add_ctl_commands(sim::ctl::usb_power_command);
    // Static, because the detached thread below fills it in later; the lambda also needs no
    // capture for it.
    static std::unique_ptr<sim::usb::Cable> usb_cable;
    if(!usb_tap.empty()) {
        std::string error;
        // The TAP cable is made before the firmware runs, so an error can still end the start with
        // 1. The built-in computer starts later, on its own thread, and just reports its failures.
        usb_cable = sim::usb::start_tap_cable(usb_tap, &error);
        if(!usb_cable) {
            fprintf(stderr, "plumo-sim: --usb-tap: %s\n", error.c_str());
            return 1;
        }
    } else {
        // Its network follows the device's USB settings, known once the service has read them.
        std::thread([usb_ports] {
            wait_firmware_running();
            // The handle is not used: opening the record serves as the wait for the service, and
            // the close balances it at once.
            kivo_record_open(RECORD_USB_NETWORK);
            kivo_record_close(RECORD_USB_NETWORK);
            UsbNetworkAddress address;
            usb_network_settings_get_address(&address);
            sim::usb::SlirpCableAddress cable = sim::usb::slirp_cable_address(address.ip, address.netmask);
            const uint16_t device_ports[2] = {80, 23};
            std::vector<sim::usb::Forward> forwards;
            // Index for index with device_ports, so by default host port 8081 leads to device port
            // 80 and 2324 to 23. The loop over bound relies on the same order.
            for(int i = 0; i < 2; i++) forwards.push_back({static_cast<uint16_t>(usb_ports[i]), device_ports[i]});
            std::vector<uint16_t> bound;
            usb_cable = sim::usb::start_slirp_cable(cable, forwards, &bound);
            if(!usb_cable) {
                fprintf(stderr, "[USB] cannot start the computer on the USB cable\r\n");
                return;
            }
            for(size_t i = 0; i < bound.size(); i++) {
                // 0 marks a forward that could not be set up. A fixed port that worked is not
                // mentioned; a free one is printed, since the user cannot know it otherwise.
                if(bound[i] == 0) {
                    fprintf(stderr, "[USB] cannot forward 127.0.0.1:%ld to device port %u\r\n", usb_ports[i],
                            device_ports[i]);
                } else if(usb_ports[i] == 0) {
                    fprintf(stderr, "[USB] device port %u is reachable at 127.0.0.1:%u\r\n", device_ports[i], bound[i]);
                }
            }
        }).detach();
    }
    // Comes last, as it keeps the main thread; the threads started above wait for the kernel it
    // brings up. After it returns, main's locals are destroyed, the built-in co-processor among
    // them.
    firmware_main();
    return 0;
}
