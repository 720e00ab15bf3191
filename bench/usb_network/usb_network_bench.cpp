/* USB network throughput and latency over the TAP path, measured by hand
 * (needs root): iperf 2's TCP throughput against the device's iperf server
 * and the round trip of a ping, beside a plain TCP echo server on the
 * device's stack over the same path in the same run (its round trip with
 * small messages, and its throughput with a stream that comes back). */
#include "usb_tap_env.h"

#include <network_echo.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

void stderr_sink(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

int32_t init_thread(void*) {
    kivo_background();
}

constexpr const char* echo_client = R"PY(
import socket, sys, time, threading
host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.create_connection((host, port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if mode == "rtt":
    count, message = 500, b"x" * 64
    start = time.perf_counter()
    for _ in range(count):
        s.sendall(message)
        got = 0
        while got < len(message):
            got += len(s.recv(4096))
    print("%.1f" % ((time.perf_counter() - start) / count * 1e6))
else:
    total, chunk = 8 << 20, b"y" * 16384
    received = [0]
    def reader():
        while received[0] < total:
            data = s.recv(65536)
            if not data:
                break
            received[0] += len(data)
    t = threading.Thread(target=reader)
    start = time.perf_counter()
    t.start()
    sent = 0
    while sent < total:
        s.sendall(chunk)
        sent += len(chunk)
    t.join()
    print("%.2f" % (received[0] * 8 / (time.perf_counter() - start) / 1e6))
)PY";

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

int main() {
    std::string reason = usb_test::TapEnvironment::skip_reason();
    if(!usb_test::have("ping")) reason = "ping is not installed";
    if(!reason.empty()) {
        fprintf(stderr, "usb_network_bench: %s\n", reason.c_str());
        return 0;
    }
    kivo_init();
    kivo_log_set_level(KivoLogLevelWarn);
    kivo_log_add_handler({stderr_sink, nullptr});
    kivo_run_detached();
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);

    usb_test::UsbDevice device;
    auto owned_env = std::make_unique<usb_test::TapEnvironment>();
    usb_test::TapEnvironment& env = *owned_env;
    std::string error;
    if(!env.start(&error)) {
        fprintf(stderr, "usb_network_bench: %s\n", error.c_str());
        owned_env.reset();
        _exit(1);
    }
    int status = 0;
    std::string dhcp = env.dhcp(&status);
    if(status != 0) {
        fprintf(stderr, "usb_network_bench: no lease: %s\n", dhcp.c_str());
        owned_env.reset();
        _exit(1);
    }
    constexpr uint16_t echo_port = 7;
    network_echo_start(echo_port);
    std::filesystem::path script = env.dir() / "echo_client.py";
    std::ofstream(script) << echo_client;

    std::string iperf = usb_test::run(env.in_ns("timeout 30 iperf -c 10.0.4.20 -t 5 -y C"));
    double iperf_mbps = atof(iperf.c_str() + iperf.find_last_of(',') + 1) / 1e6;
    std::string ping = usb_test::run(env.in_ns("ping -q -c 100 -i 0.01 10.0.4.20"));
    // "rtt min/avg/max/mdev = a/b/c/d ms"
    std::string rtt = ping.substr(ping.find(" = ") == std::string::npos ? 0 : ping.find(" = ") + 3);
    std::string echo_rtt = usb_test::run(env.in_ns("python3 " + script.string() + " 10.0.4.20 7 rtt"));
    std::string echo_mbps = usb_test::run(env.in_ns("python3 " + script.string() + " 10.0.4.20 7 stream"));

    printf("USB network over TAP (frames through the simulated USB port)\n");
    printf("  iperf 2 TCP to the device's iperf server: %.1f Mbit/s\n", iperf_mbps);
    printf("  TCP echo on the device's stack, stream:  %s Mbit/s (each way)\n", first_line(echo_mbps).c_str());
    printf("  ping round trip min/avg/max/mdev:        %s\n", first_line(rtt).c_str());
    printf("  TCP echo round trip, 64-byte messages:   %s us\n", first_line(echo_rtt).c_str());
    fflush(stdout);
    owned_env.reset(); // the namespace goes
    _exit(0); // the firmware's threads run on; nothing to tear down by hand
}
