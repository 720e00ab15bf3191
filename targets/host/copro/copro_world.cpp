/*
 * Builds the simulated co-processor from its channel modules, joins it to the board over local
 * socket pairs, and turns text commands into calls on the channels. A command handler checks the
 * words it was given, answers with its usage text when they do not fit, and otherwise turns the
 * channel's result into a success or error reply. Channels are looked up by id and cast to the
 * type add_modules registered under that id, so the lookups rely on add_modules having run. The
 * registered commands hold plain pointers into the co-processor, so remove_ctl_commands has to run
 * before that object is destroyed.
 */
#include "copro_world.h"
#include "copro_status_lights.h"

#include <sim_boot_line.h>
#include <sim_copro_wire.h>
#include <sim_ctl.h>

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>

namespace copro {

namespace {

using sim::ctl::Reply;
using namespace std::chrono_literals;

constexpr auto default_tap = 100ms;
constexpr auto default_stall = 3000ms;
// The index is the position number that switch_command passes on, so "off" selects 2. Reordering
// the names would change what the words mean, while the digits kept their meaning.
constexpr const char* switch_names[InputSwitchPositionMAX] = {"vorn", "status", "off", "apps", "settings"};

// Accepts a whole decimal number within min and max, both inclusive. On failure *value is left
// untouched, so callers can preload it with a default or with -1 as a mark for "not found".
bool parse_number(const std::string& text, long min, long max, long* value) {
    char* end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol stops at once, *end is the terminator and the number
    // is 0, which would pass wherever 0 is in range. For "12x" end points at the x, so it is
    // refused. Overflow saturates at the limits of long, which lie outside the ranges used here.
    if(text.empty() || *end || number < min || number > max) return false;
    *value = number;
    return true;
}

// Knows only the real buttons, matched exactly and in lower case. "up" and "down" are encoder
// turns, which key_command handles before it asks here.
bool parse_button(const std::string& name, InputButton* button) {
    static const struct {
        const char* name;
        InputButton button;
    } buttons[] = {{"ok", InputButtonOk}, {"back", InputButtonBack}, {"start", InputButtonStart}};
    for(const auto& entry : buttons) {
        if(name == entry.name) {
            *button = entry.button;
            return true;
        }
    }
    return false;
}

// Maps the bool of the input channel's send calls to a reply, so that false reads the same for
// keys, turns and the input faults.
Reply sent(bool ok) {
    return ok ? Reply::success() : Reply::error("the board does not listen on the input channel yet");
}

Reply key_command(InputChannel* input, const std::vector<std::string>& args) {
    const char* usage = "usage: key press|release ok|back|start, key tap ok|back|start|up|down [MS]";
    if(args.size() < 2 || args.size() > 3) return Reply::error(usage);
    const std::string& action = args[0];
    InputButton button;
    if(action == "tap") {
        // The default survives when MS is absent, because parse_number runs only with a third
        // word. "key tap ok 250" holds for 250 ms, and "key tap ok 0" gets the usage text.
        long hold = default_tap.count();
        if(args.size() == 3 && !parse_number(args[2], 1, 60000, &hold)) return Reply::error(usage);
        // Up and down become one encoder step of +1 or -1. A step has no duration, so an MS word
        // is checked for range but otherwise has no effect.
        if(args[1] == "up" || args[1] == "down") return sent(input->turn(args[1] == "up" ? 1 : -1));
        if(!parse_button(args[1], &button)) return Reply::error(usage);
        return sent(input->tap(button, std::chrono::milliseconds(hold)));
    }
    // Press and release take no time, hence exactly two words. The button is parsed before the
    // action is looked at, so an unknown action also ends in the usage text.
    if(args.size() != 2 || !parse_button(args[1], &button)) return Reply::error(usage);
    if(action == "press") return sent(input->press(button));
    if(action == "release") return sent(input->release(button));
    return Reply::error(usage);
}

Reply switch_command(InputChannel* input, const std::vector<std::string>& args) {
    const char* usage = "usage: switch 0-4|vorn|status|off|apps|settings";
    if(args.size() != 1) return Reply::error(usage);
    // -1 marks that no name matched. Only then is the word tried as a number, so "apps" and "3"
    // lead to the same position.
    long position = -1;
    for(long i = 0; i < InputSwitchPositionMAX; i++) {
        if(args[0] == switch_names[i]) position = i;
    }
    if(position < 0 && !parse_number(args[0], 0, InputSwitchPositionMAX - 1, &position)) return Reply::error(usage);
    input->set_switch(static_cast<uint8_t>(position));
    return Reply::success();
}

// Each fault checks its own word count, so a known word with extra arguments falls through to the
// usage text instead of being carried out.
Reply fault_command(Copro* copro, InputChannel* input, const std::vector<std::string>& args) {
    const char* usage = "usage: fault crc|stall [MS]|resync|size|console";
    if(args.empty()) return Reply::error(usage);
    if(args[0] == "crc" && args.size() == 1) {
        copro->inject_bad_crc();
        return Reply::success();
    }
    if(args[0] == "stall" && args.size() <= 2) {
        long ms = default_stall.count();
        if(args.size() == 2 && !parse_number(args[1], 1, 600000, &ms)) return Reply::error(usage);
        copro->inject_stall(std::chrono::milliseconds(ms));
        return Reply::success();
    }
    if(args[0] == "resync" && args.size() == 1) {
        copro->inject_resync();
        return Reply::success();
    }
    if(args[0] == "size" && args.size() == 1) return sent(input->send_wrong_size());
    if(args[0] == "console" && args.size() == 1) {
        auto* console = static_cast<ConsoleChannel*>(copro->channel(IntercomChannelIdCli));
        // The null test comes first, so a co-processor without a console channel yields the error
        // reply and no call through a null pointer.
        return sent(console && console->send_malformed());
    }
    return Reply::error(usage);
}

// The index doubles as the security value: wifi_command stores the index of the matching word in
// the access point, and ap_line uses it to get the word back. Adding a word also means changing
// the two places that use the count 7.
const char* const kSecurityWords[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};

std::string ap_line(const AccessPoint& ap) {
    // Appended piece by piece: GCC 12 warns wrongly on chains of string "+".
    std::string line = ap.ssid;
    // A security value beyond the table is shown with the first word, which keeps the index within
    // the array.
    line.append(" ").append(kSecurityWords[ap.security < 7 ? ap.security : 0]);
    line.append(" ").append(std::to_string(ap.rssi));
    if(!ap.passphrase.empty()) line.append(" (passphrase set)");
    return line;
}

Reply wifi_command(WifiControlChannel* wifi, const std::vector<std::string>& args) {
    const char* usage =
        "usage: wifi status | wifi ap list | wifi ap set SSID SECURITY RSSI [PASSPHRASE] | wifi ap remove SSID |"
        " wifi drop | wifi restore | wifi giveup | wifi dhcp on|off | wifi answers on|off |"
        " wifi forward HOSTPORT DEVICEPORT | wifi host NAME ADDRESS";
    if(args.empty() || args[0] == "status") return Reply::success(wifi->describe());
    const std::string& what = args[0];
    if(what == "ap" && args.size() == 2 && args[1] == "list") {
        std::string text;
        for(const auto& ap : wifi->access_points()) {
            // The separator goes before every entry but the first, so the reply has no trailing
            // newline and an empty table gives empty text.
            if(!text.empty()) text.push_back('\n');
            text.append(ap_line(ap));
        }
        return Reply::success(text);
    }
    if(what == "ap" && args.size() >= 5 && args.size() <= 6 && args[1] == "set") {
        AccessPoint ap;
        ap.ssid = args[2];
        long rssi;
        // Stays -1 when no security word matches, which the check below refuses together with a
        // bad name or signal strength. Nothing reaches the table until all words have passed.
        long security = -1;
        for(long i = 0; i < 7; i++)
            if(args[3] == kSecurityWords[i]) security = i;
        if(ap.ssid.empty() || ap.ssid.size() > WIFI_SSID_SIZE - 2 || security < 0 ||
           !parse_number(args[4], -127, 0, &rssi))
            return Reply::error(usage);
        // Both narrowing casts keep the value: security is 0 to 6 here and the signal strength
        // -127 to 0, which fits int8_t.
        ap.security = static_cast<uint8_t>(security);
        ap.rssi = static_cast<int8_t>(rssi);
        if(args.size() == 6) ap.passphrase = args[5];
        // Setting a network that already exists keeps its BSSID, so changing its signal strength
        // or passphrase does not make it look like a different access point.
        for(const auto& old : wifi->access_points())
            if(old.ssid == ap.ssid) memcpy(ap.bssid, old.bssid, 6);
        // A new access point starts with a zeroed BSSID, so a zero first byte means none was
        // carried over. The generated address starts with 0x02, which is non-zero and so is
        // recognised as present next time. Its last byte is the current table size: with two
        // networks in the table the third gets 02:A0:00:00:01:02.
        if(ap.bssid[0] == 0) {
            const uint8_t bssid[6] = {0x02, 0xA0, 0x00, 0x00, 0x01, static_cast<uint8_t>(wifi->access_points().size())};
            memcpy(ap.bssid, bssid, 6);
        }
        wifi->set_access_point(ap);
        return Reply::success();
    }
    if(what == "ap" && args.size() == 3 && args[1] == "remove")
        return wifi->remove_access_point(args[2]) ? Reply::success() : Reply::error("no such network");
    if(args.size() == 1 && what == "drop")
        return wifi->drop() ? Reply::success() : Reply::error("not associated");
    if(args.size() == 1 && what == "restore")
        return wifi->restore() ? Reply::success() : Reply::error("association not lost");
    if(args.size() == 1 && what == "giveup")
        return wifi->give_up() ? Reply::success() : Reply::error("association not lost");
    // The two settings run in opposite senses: "dhcp on" passes true to set_dhcp, while "answers
    // on" passes false to set_silent.
    if(args.size() == 2 && (what == "dhcp" || what == "answers") && (args[1] == "on" || args[1] == "off")) {
        if(what == "dhcp")
            wifi->set_dhcp(args[1] == "on");
        else
            wifi->set_silent(args[1] == "off");
        return Reply::success();
    }
    if(args.size() == 3 && what == "forward") {
        long host_port, device_port;
        // Host port 0 is allowed and asks for a free port. Device port 0 is refused, since a
        // forward needs a definite target.
        if(!parse_number(args[1], 0, 65535, &host_port) || !parse_number(args[2], 1, 65535, &device_port))
            return Reply::error(usage);
        // The leading false selects TCP; this command offers no UDP forwards. The returned port is
        // the one to report, as it differs from the request when that was 0, and a returned 0
        // means failure.
        uint16_t bound = wifi->add_forward({false, static_cast<uint16_t>(host_port), static_cast<uint16_t>(device_port)});
        if(!bound) return Reply::error("cannot forward that port");
        std::string text = "127.0.0.1:";
        text.append(std::to_string(bound)).append(" -> device port ").append(std::to_string(device_port));
        return Reply::success(text);
    }
    if(args.size() == 3 && what == "host")
        return wifi->set_host(args[1], args[2]) ? Reply::success() : Reply::error("usage: wifi host NAME A.B.C.D");
    return Reply::error(usage);
}

// Pairing and switching are simulated only while no Matter node runs. With a node, both are
// refused and left to a real controller, while status and codes still answer.
Reply matter_command(MatterChannel* matter, const std::vector<std::string>& args) {
    const char* usage = "usage: matter status | matter codes | matter commission [fail] | matter switch on|off|toggle";
    if(args.empty() || (args.size() == 1 && args[0] == "status")) return Reply::success(matter->describe());
    if(args.size() == 1 && args[0] == "codes")
        return Reply::success("manual " + matter->manual_code() + "\nqr " + matter->qr_payload());
    if(args[0] == "commission" && args.size() <= 2) {
        if(args.size() == 2 && args[1] != "fail") return Reply::error(usage);
        if(matter->uses_node()) return Reply::error("the Matter node runs: commission it from a real controller");
        // Without a second word the simulated commissioning is asked to succeed; with "fail", the
        // only other word let through, the argument is false.
        return matter->simulate_commissioning(args.size() == 1) ? Reply::success(matter->describe())
                                                                 : Reply::error("no commissioning window is open");
    }
    if(args[0] == "switch" && args.size() == 2) {
        // Encodes the word for controller_set: 1 is on, 0 is off, -1 is toggle. The 2 stays inside
        // this function as the mark for an unknown word.
        int value = args[1] == "on" ? 1 : args[1] == "off" ? 0 : args[1] == "toggle" ? -1 : 2;
        if(value == 2) return Reply::error(usage);
        if(matter->uses_node()) return Reply::error("the Matter node runs: switch it from a real controller");
        return matter->controller_set(value) ? Reply::success() : Reply::error("not commissioned to any fabric");
    }
    return Reply::error(usage);
}

// The iterators read the stream buffer directly, so reaching the end does not set a failure on the
// stream. A file that cannot be opened clears *ok and gives empty text; an empty file that opens
// counts as read.
std::string read_text(const std::string& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *ok = static_cast<bool>(in) || in.eof();
    return text;
}

Reply keystore_command(KeyStore* store, TlsCryptoChannel* tls, CryptoBackupChannel* backup,
                       const std::vector<std::string>& args) {
    const char* usage = "usage: keystore status | keystore provision SLOT CERT.pem [KEY.pem] | keystore wipe |"
                        " keystore delay MS | keystore nack-write N | keystore read-chunks N";
    if(args.size() == 1 && args[0] == "status") {
        std::string text = "slot 0: ";
        text += store->certificate(0).empty() ? "empty" : "certificate";
        text += ", slot 1: ";
        text += store->certificate(1).empty() ? "empty" : "certificate";
        return Reply::success(text);
    }
    if(args.size() == 1 && args[0] == "wipe") {
        store->wipe();
        return Reply::success();
    }
    long value = 0;
    // The number is parsed inside the condition, so an out-of-range value matches no branch and
    // ends at the usage text. The same holds for the other numeric subcommands here.
    if(args.size() == 2 && args[0] == "delay" && parse_number(args[1], 0, 600000, &value)) {
        tls->set_answer_delay(std::chrono::milliseconds(value));
        return Reply::success();
    }
    if(args.size() == 2 && args[0] == "nack-write" && parse_number(args[1], 0, 40, &value)) {
        backup->set_nack_write(static_cast<unsigned>(value));
        return Reply::success();
    }
    if(args.size() == 2 && args[0] == "read-chunks" && parse_number(args[1], 0, 40, &value)) {
        backup->set_read_chunks(static_cast<unsigned>(value));
        return Reply::success();
    }
    if((args.size() == 3 || args.size() == 4) && args[0] == "provision" && parse_number(args[1], 0, 1, &value)) {
        // key_ok starts true because the key file is optional: with three words nothing is read
        // for it and the store receives an empty key.
        bool ok = true, key_ok = true;
        std::string cert = read_text(args[2], &ok);
        std::string key = args.size() == 4 ? read_text(args[3], &key_ok) : std::string();
        if(!ok || !key_ok) return Reply::error("cannot read the PEM files");
        return store->provision(static_cast<unsigned>(value), cert, key) ? Reply::success()
                                                                        : Reply::error("not a certificate or key");
    }
    return Reply::error(usage);
}

Reply ble_command(BleChannel* ble, const std::vector<std::string>& args) {
    const char* usage = "usage: ble connect|disconnect|pair|unpair|status";
    if(args.empty() || (args.size() == 1 && args[0] == "status")) return Reply::success(ble->describe());
    if(args.size() != 1) return Reply::error(usage);
    if(args[0] == "connect") return ble->connect_phone() ? Reply::success() : Reply::error("not advertising");
    if(args[0] == "disconnect") return ble->disconnect_phone() ? Reply::success() : Reply::error("not connected");
    if(args[0] == "pair") return ble->pair_phone() ? Reply::success() : Reply::error("not connected");
    if(args[0] == "unpair") return ble->unpair_phone() ? Reply::success() : Reply::error("not paired");
    return Reply::error(usage);
}

} // namespace

// Fixes which channel type sits behind each id; the casts in this namespace depend on it. Has to
// run before the co-processor starts.
void add_modules(Copro& copro, const BuiltinOptions& options) {
    copro.add_channel(std::make_unique<InputChannel>(options.switch_position));
    copro.add_channel(std::make_unique<ConsoleChannel>());
    auto wifi = std::make_unique<WifiControlChannel>(options.wifi);
    // The data channel keeps a plain pointer to the control channel, so it is built before the
    // control channel is moved away. Moving a unique_ptr does not move the object, so the pointer
    // stays valid as long as the control channel lives.
    auto data = std::make_unique<WifiDataChannel>(wifi.get());
    copro.add_channel(std::move(wifi));
    copro.add_channel(std::move(data));
    copro.add_channel(std::make_unique<StatusLightsChannel>());
    copro.add_channel(std::make_unique<MatterChannel>(options.matter));
    copro.add_channel(std::make_unique<BleChannel>(options.ble));
    // Both crypto channels share this one store, so what is provisioned through one is seen by the
    // other, and it lives until its last owner is gone.
    auto store = std::make_shared<KeyStore>(options.user_data_file);
    copro.add_channel(std::make_unique<CryptoBackupChannel>(store));
    copro.add_channel(std::make_unique<TlsCryptoChannel>(store));
}

MatterChannel* matter_of(Copro& copro) {
    return static_cast<MatterChannel*>(copro.channel(IntercomChannelIdMatter));
}

// Goes through the TLS channel, as the co-processor has no store of its own; the pointer is
// borrowed and must not be deleted.
KeyStore* keystore_of(Copro& copro) {
    return static_cast<TlsCryptoChannel*>(copro.channel(IntercomChannelIdTlsCrypto))->store();
}

WifiControlChannel* wifi_of(Copro& copro) {
    return static_cast<WifiControlChannel*>(copro.channel(IntercomChannelIdWifiControl));
}

// In each socket pair, end 1 goes to the co-processor and end 0 to the board. The result is not
// running yet, so callers may add modules before start; null means a serial or line pair could not
// be made.
std::unique_ptr<Copro> make_builtin(BuiltinOptions options) {
    int data[2];
    int lines[2];
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0) return nullptr;
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines) != 0) return nullptr;
    sim::copro_wire_tune_socket(data[1]);
    auto copro = std::make_unique<Copro>(data[1], lines[1], options.config);
    // The modules are in place before the board gets its ends of the sockets.
    add_modules(*copro, options);
    sim::copro_wire_attach(data[0], lines[0]);
    int boot[2];
    // The boot line is optional: with no image folder, or if this pair cannot be made, the
    // co-processor is still returned, just without a boot loader.
    if(!options.image_dir.empty() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, boot) == 0) {
        copro->attach_bootloader(boot[1], options.image_dir);
        sim::boot_line_attach(boot[0]);
    }
    return copro;
}

std::unique_ptr<Copro> start_builtin(BuiltinOptions options) {
    auto copro = make_builtin(std::move(options));
    if(copro) copro->start();
    return copro;
}

// The handlers capture plain pointers to the channels, and "fault" a reference to the co-processor
// itself. None of these keep it alive, so the commands must be removed first.
void add_ctl_commands(Copro& copro) {
    auto* input = static_cast<InputChannel*>(copro.channel(IntercomChannelIdInput));
    sim::ctl::add_command(
        "key",
        "key press|release ok|back|start | key tap ok|back|start|up|down [MS]",
        [input](const std::vector<std::string>& args) { return key_command(input, args); });
    sim::ctl::add_command("encoder", "encoder DELTA", [input](const std::vector<std::string>& args) {
        long delta;
        // The range is that of int16_t, so the cast below cannot change the value. "encoder 1" has
        // the same effect as "key tap up".
        if(args.size() != 1 || !parse_number(args[0], -32768, 32767, &delta)) return Reply::error("usage: encoder DELTA");
        return sent(input->turn(static_cast<int16_t>(delta)));
    });
    sim::ctl::add_command(
        "switch", "switch 0-4|vorn|status|off|apps|settings", [input](const std::vector<std::string>& args) {
            return switch_command(input, args);
        });
    auto* lights = static_cast<StatusLightsChannel*>(copro.channel(IntercomChannelIdStatusLights));
    sim::ctl::add_status_section("1 lights", [lights] { return "lights: " + lights->describe(); });
    sim::ctl::add_command(
        "fault", "fault crc|stall [MS]|resync|size|console", [&copro, input](const std::vector<std::string>& args) {
            return fault_command(&copro, input, args);
        });
    WifiControlChannel* wifi = wifi_of(copro);
    sim::ctl::add_command(
        "wifi",
        "wifi status|drop|restore|giveup | wifi ap list|set|remove ... | wifi dhcp|answers on|off |"
        " wifi forward HOSTPORT DEVICEPORT | wifi host NAME ADDRESS",
        [wifi](const std::vector<std::string>& args) { return wifi_command(wifi, args); });
    MatterChannel* matter = matter_of(copro);
    sim::ctl::add_command(
        "matter", "matter status|codes | matter commission [fail] | matter switch on|off|toggle",
        [matter](const std::vector<std::string>& args) { return matter_command(matter, args); });
    BleChannel* ble = ble_of(copro);
    sim::ctl::add_command("ble", "ble connect|disconnect|pair|unpair|status", [ble](const std::vector<std::string>& args) {
        return ble_command(ble, args);
    });
    auto* tls = static_cast<TlsCryptoChannel*>(copro.channel(IntercomChannelIdTlsCrypto));
    auto* backup = static_cast<CryptoBackupChannel*>(copro.channel(IntercomChannelIdCryptoBackup));
    sim::ctl::add_command("keystore",
                          "keystore status|wipe | keystore provision SLOT CERT.pem [KEY.pem] | keystore delay MS |"
                          " keystore nack-write N | keystore read-chunks N",
                          [tls, backup](const std::vector<std::string>& args) {
                              // The store is fetched from the TLS channel at each call, and the
                              // backup channel is passed along for its own fault settings.
                              return keystore_command(tls->store(), tls, backup, args);
                          });
}

void remove_ctl_commands() {
    // The names have to match those registered in add_ctl_commands. One left out here would keep a
    // handler with pointers into a co-processor that may be gone.
    for(const char* name : {"key", "encoder", "switch", "fault", "wifi", "matter", "ble", "keystore"}) sim::ctl::remove_command(name);
    sim::ctl::remove_status_section("1 lights");
}

} // namespace copro
