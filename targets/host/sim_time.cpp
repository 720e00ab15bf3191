/*
 * Gives the simulated LAN's time server its name and adds a command that shifts two separate
 * clocks. setup maps the default server's host name to the resolver's address, then registers a
 * handler that keeps the LAN's pointer, so the LAN must outlive the command. The handler applies a
 * change first and reports afterwards, so its reply shows the new state; without arguments it only
 * reports.
 */
#include "sim_time.h"

#include <kivo_hal.h>
#include <mongoose.h>
#include <sim_ctl.h>
#include <sntp.h>

#include <cstdlib>
#include <string>

namespace sim::time {

namespace {

/* Whole seconds, possibly negative; false for anything else. */
bool parse_seconds(const std::string& text, long long* seconds) {
    if(text.empty()) return false;
    char* end = nullptr;
    *seconds = std::strtoll(text.c_str(), &end, 10);
    // Text such as "12x" stops the parse before its end and fails. The limit of 100 years,
    // 3153600000 seconds, also rejects what strtoll clamps on overflow and keeps the later
    // multiplication by 1000 within 64 bits.
    return *end == '\0' && *seconds > -100LL * 365 * 86400 && *seconds < 100LL * 365 * 86400;
}

} // namespace

void setup(copro::WifiControlChannel* radio) {
    // The LAN's time server answers on the resolver's address.
    struct mg_str host = mg_url_host(SNTP_DEFAULT_SERVER_ADDRESS);
    SimSlirpConfig lan;
    sim_slirp_config_default(&lan);
    char resolver[16];
    snprintf(resolver, sizeof(resolver), "%u.%u.%u.%u", lan.resolver >> 24, (lan.resolver >> 16) & 0xFF,
             (lan.resolver >> 8) & 0xFF, lan.resolver & 0xFF);
    // The host is a slice of the URL with no terminator of its own, so its length goes along.
    radio->set_host(std::string(host.buf, host.len), resolver);

    SimSlirp* slirp = radio->lan();
    ctl::add_command(
        "time",
        "time [offset SECONDS | rtc SECONDS]: the LAN's time server runs SECONDS off the host's clock (from its "
        "next answer); rtc moves the device's clock by SECONDS now (the next synchronisation corrects it)",
        [slirp](const std::vector<std::string>& args) {
            long long seconds = 0;
            if(args.size() == 2 && parse_seconds(args[1], &seconds)) {
                if(args[0] == "offset") {
                    sim_slirp_set_time_offset(slirp, seconds * 1000);
                } else if(args[0] == "rtc") {
                    // The sum is signed so that negative SECONDS move the clock back.
                    kivo_hal_rtc_set_timestamp_ms(
                        static_cast<uint64_t>(static_cast<long long>(kivo_hal_rtc_get_timestamp_ms()) + seconds * 1000));
                } else {
                    return ctl::Reply::error("usage: time [offset SECONDS | rtc SECONDS]");
                }
            } else if(!args.empty()) {
                return ctl::Reply::error("usage: time [offset SECONDS | rtc SECONDS]");
            }
            SimSlirpCounters counters;
            sim_slirp_get_counters(slirp, &counters);
            return ctl::Reply::success("time server offset: " + std::to_string(sim_slirp_get_time_offset(slirp) / 1000) +
                                       " s\nrtc: " + std::to_string(kivo_hal_rtc_get_timestamp_ms()) +
                                       " ms\nanswered: " + std::to_string(counters.time_answered) + "\n");
        });
}

} // namespace sim::time
