#pragma once
/* The USB network on the running stack with its cable ending in a TAP device
 * that sits in a network namespace of its own, where real clients act as the
 * computer. Needs root (CAP_NET_ADMIN); `skip_reason()` says why it cannot run. */
#include <network.h>
#include <sim_usb.h>
#include <usb_cable.h>
#include <usb_network_i.h>

#include <kivo.h>

#include <array>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace usb_test {

/* Runs a shell command; its standard output (and error) as text. */
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(!pipe) return output;
    std::array<char, 512> buffer;
    size_t n;
    while((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    int rc = pclose(pipe);
    if(status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

/* Waits (in real time, bounded) until the predicate holds. */
template <typename Predicate> bool wait_for(Predicate predicate, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(!predicate()) {
        if(std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool have(const char* program) {
    int status = 0;
    run(std::string("command -v ") + program, &status);
    return status == 0;
}

class TapEnvironment {
public:
    /* Empty when the environment can be built here. */
    static std::string skip_reason() {
        if(geteuid() != 0) return "needs root (TAP device and network namespace)";
        if(access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
        for(const char* program : {"ip", "udhcpc", "curl", "iperf", "python3"}) {
            if(!have(program)) return std::string(program) + " is not installed (scripts/bootstrap)";
        }
        return {};
    }

    TapEnvironment() {
        std::string id = std::to_string(getpid());
        ns_ = "plumo-usb-" + id;
        tap_ = "pu" + id.substr(0, 10);
        dir_ = std::filesystem::temp_directory_path() / ("plumo-usb-" + id);
        std::filesystem::create_directories(dir_);
    }

    ~TapEnvironment() {
        cable_.reset();
        run("ip netns del " + ns_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    /* Makes the namespace and the TAP device in it; the cable's other end. */
    bool start(std::string* error) {
        int status = 0;
        std::string out = run("ip netns add " + ns_, &status);
        if(status != 0) return fail(error, "ip netns add: " + out);
        cable_ = sim::usb::start_tap_cable(tap_, error);
        if(!cable_) return false;
        for(const std::string& command : {
                "ip link set " + tap_ + " netns " + ns_,
                in_ns("ip link set lo up"),
                in_ns("ip link set " + tap_ + " up"),
            }) {
            out = run(command, &status);
            if(status != 0) return fail(error, command + ": " + out);
        }
        return true;
    }

    /* A command run in the namespace. */
    std::string in_ns(const std::string& command) const {
        return "ip netns exec " + ns_ + " " + command;
    }

    /* udhcpc on the TAP device; it sets the address it is given (and nothing
     * else of the host). Returns udhcpc's output. */
    std::string dhcp(int* status) {
        std::filesystem::path script = dir_ / "udhcpc.script";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "  bound|renew) ip addr flush dev \"$interface\"; ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                                 "    ip route add 224.0.0.0/4 dev \"$interface\" 2>/dev/null ;;\n"
                                 "esac\n"
                                 "exit 0\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return run(in_ns("udhcpc -i " + tap_ + " -n -q -f -t 5 -T 2 -s " + script.string()), status);
    }

    const std::string& tap() const {
        return tap_;
    }
    const std::filesystem::path& dir() const {
        return dir_;
    }

private:
    static bool fail(std::string* error, const std::string& text) {
        if(error) *error = text;
        return false;
    }

    std::string ns_;
    std::string tap_;
    std::filesystem::path dir_;
    std::unique_ptr<sim::usb::Cable> cable_;
};

/* The firmware side: the stack, the USB network and its device task. */
class UsbDevice {
public:
    UsbDevice() {
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        sim::usb::reset();
        network_ = usb_network_alloc();
        usb_network_interface_start(network_);
        usb_network_publish(network_);
        kivo_hal_usb_net_set_receiver(usb_network_receive, network_);
        KivoHalUsbDeviceCallbacks callbacks;
        usb_network_get_usb_callbacks(network_, &callbacks);
        kivo_hal_usb_init(0, &callbacks);
        task_ = kivo_thread_alloc_ex("USBSrv", 4096, body, this);
        kivo_thread_start(task_);
        wait_for([] { return kivo_hal_usb_is_mounted(); });
    }

    ~UsbDevice() {
        stop_ = true;
        sim::usb::reset();
        kivo_thread_join(task_);
        kivo_thread_free(task_);
    }

    UsbNetwork* network() const {
        return network_;
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<UsbDevice*>(context);
        while(!self->stop_) kivo_hal_usb_task();
        return 0;
    }

    UsbNetwork* network_ = nullptr;
    KivoThread* task_ = nullptr;
    std::atomic<bool> stop_{false};
};

/* An mDNS query for NAME.local (type A) from the namespace, from an
 * ephemeral port as a one-shot resolver asks; prints the address answered. */
inline std::string mdns_query_script() {
    return R"PY(
import socket, struct, sys
name = sys.argv[1]
query = struct.pack(">HHHHHH", 0, 0, 1, 0, 0, 0)
for label in name.split("."):
    query += bytes([len(label)]) + label.encode()
query += b"\0" + struct.pack(">HH", 1, 1)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[2]))
s.settimeout(1.0)
for attempt in range(5):
    s.sendto(query, ("224.0.0.251", 5353))
    try:
        data, peer = s.recvfrom(2048)
    except socket.timeout:
        continue
    # The answer's last record holds the address (type A, 4 bytes of data).
    if len(data) >= 4 and struct.unpack(">H", data[6:8])[0] > 0:
        print(socket.inet_ntoa(data[-4:]))
        sys.exit(0)
sys.exit(1)
)PY";
}

} // namespace usb_test
