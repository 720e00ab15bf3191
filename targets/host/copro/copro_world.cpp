#include "copro_world.h"

#include <sim_copro_wire.h>
#include <sim_ctl.h>

#include <sys/socket.h>

#include <cstdlib>

namespace copro {

namespace {

using sim::ctl::Reply;
using namespace std::chrono_literals;

constexpr auto default_tap = 100ms;
constexpr auto default_stall = 3000ms;
constexpr const char* switch_names[InputSwitchPositionMAX] = {"vorn", "status", "off", "apps", "settings"};

bool parse_number(const std::string& text, long min, long max, long* value) {
    char* end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    if(text.empty() || *end || number < min || number > max) return false;
    *value = number;
    return true;
}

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

Reply sent(bool ok) {
    return ok ? Reply::success() : Reply::error("the board does not listen on the input channel yet");
}

Reply key_command(InputChannel* input, const std::vector<std::string>& args) {
    const char* usage = "usage: key press|release ok|back|start, key tap ok|back|start|up|down [MS]";
    if(args.size() < 2 || args.size() > 3) return Reply::error(usage);
    const std::string& action = args[0];
    InputButton button;
    if(action == "tap") {
        long hold = default_tap.count();
        if(args.size() == 3 && !parse_number(args[2], 1, 60000, &hold)) return Reply::error(usage);
        if(args[1] == "up" || args[1] == "down") return sent(input->turn(args[1] == "up" ? 1 : -1));
        if(!parse_button(args[1], &button)) return Reply::error(usage);
        return sent(input->tap(button, std::chrono::milliseconds(hold)));
    }
    if(args.size() != 2 || !parse_button(args[1], &button)) return Reply::error(usage);
    if(action == "press") return sent(input->press(button));
    if(action == "release") return sent(input->release(button));
    return Reply::error(usage);
}

Reply switch_command(InputChannel* input, const std::vector<std::string>& args) {
    const char* usage = "usage: switch 0-4|vorn|status|off|apps|settings";
    if(args.size() != 1) return Reply::error(usage);
    long position = -1;
    for(long i = 0; i < InputSwitchPositionMAX; i++) {
        if(args[0] == switch_names[i]) position = i;
    }
    if(position < 0 && !parse_number(args[0], 0, InputSwitchPositionMAX - 1, &position)) return Reply::error(usage);
    input->set_switch(static_cast<uint8_t>(position));
    return Reply::success();
}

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
        return sent(console && console->send_malformed());
    }
    return Reply::error(usage);
}

} // namespace

void add_modules(Copro& copro, const BuiltinOptions& options) {
    copro.add_channel(std::make_unique<InputChannel>(options.switch_position));
    copro.add_channel(std::make_unique<ConsoleChannel>());
}

std::unique_ptr<Copro> make_builtin(BuiltinOptions options) {
    int data[2];
    int lines[2];
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, data) != 0) return nullptr;
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines) != 0) return nullptr;
    sim::copro_wire_tune_socket(data[1]);
    auto copro = std::make_unique<Copro>(data[1], lines[1], options.config);
    add_modules(*copro, options);
    sim::copro_wire_attach(data[0], lines[0]);
    return copro;
}

std::unique_ptr<Copro> start_builtin(BuiltinOptions options) {
    auto copro = make_builtin(std::move(options));
    if(copro) copro->start();
    return copro;
}

void add_ctl_commands(Copro& copro) {
    auto* input = static_cast<InputChannel*>(copro.channel(IntercomChannelIdInput));
    sim::ctl::add_command(
        "key",
        "key press|release ok|back|start | key tap ok|back|start|up|down [MS]",
        [input](const std::vector<std::string>& args) { return key_command(input, args); });
    sim::ctl::add_command("encoder", "encoder DELTA", [input](const std::vector<std::string>& args) {
        long delta;
        if(args.size() != 1 || !parse_number(args[0], -32768, 32767, &delta)) return Reply::error("usage: encoder DELTA");
        return sent(input->turn(static_cast<int16_t>(delta)));
    });
    sim::ctl::add_command(
        "switch", "switch 0-4|vorn|status|off|apps|settings", [input](const std::vector<std::string>& args) {
            return switch_command(input, args);
        });
    sim::ctl::add_command(
        "fault", "fault crc|stall [MS]|resync|size|console", [&copro, input](const std::vector<std::string>& args) {
            return fault_command(&copro, input, args);
        });
}

void remove_ctl_commands() {
    for(const char* name : {"key", "encoder", "switch", "fault"}) sim::ctl::remove_command(name);
}

} // namespace copro
