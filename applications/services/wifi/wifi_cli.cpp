/* The "wifi" command: state, scan, connect and disconnect. */
#include "wifi_cli.h"
#include "wifi_i.h"

#include <cli_args.h>

#include <string.h>

namespace {

void wifi_cli_usage(void) {
    kivo_printf("Usage: wifi <command>\r\n");
    kivo_printf("Commands:\r\n");
    kivo_printf("\tinfo - Shows the connection\r\n");
    kivo_printf("\tscan - Lists the networks in reach\r\n");
    kivo_printf("\tconnect <ssid> [passphrase [security]] - Joins and remembers a network\r\n");
    kivo_printf("\tdisconnect - Leaves and forgets the network\r\n");
}

// Prints from one snapshot copied by wifi_get_info, so the lines belong together even if the state
// moves on meanwhile. wifi_cli_connect also calls this after a successful join to show the
// resulting address.
void wifi_cli_info(Wifi* wifi) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    const uint8_t* a = info.ip_config.ip4.address.bytes;
    const uint8_t* m = info.ip_config.ip4.mask.bytes;
    const uint8_t* g = info.ip_config.ip4.gateway.bytes;
    const char* security = wifi_security_mode_name(info.security_mode);
    // Skips nine characters, the length of "WifiState", so "WifiStateConnected" prints as
    // "Connected". This relies on each name carrying that prefix; a name shorter than nine
    // characters would be read past its end.
    kivo_printf("State:\t\t%s\r\n", wifi_state_name(static_cast<WifiState>(info.state)) + strlen("WifiState"));
    kivo_printf("SSID:\t\t%s\r\n", info.ssid);
    kivo_printf("Security:\t%s\r\n", security ? security : "unsupported");
    kivo_printf("BSSID:\t\t%02x:%02x:%02x:%02x:%02x:%02x\r\n", info.bssid[0], info.bssid[1], info.bssid[2],
                info.bssid[3], info.bssid[4], info.bssid[5]);
    kivo_printf("RSSI:\t\t%ld\r\n", static_cast<long>(info.rssi));
    kivo_printf("Channel:\t%u\r\n", info.channel);
    kivo_printf("Address:\t%u.%u.%u.%u (%s)\r\n", a[0], a[1], a[2], a[3],
                info.ip_config.mgmt == WifiIpManagementDynamic ? "dhcp" : "static");
    kivo_printf("Mask:\t\t%u.%u.%u.%u\r\n", m[0], m[1], m[2], m[3]);
    kivo_printf("Gateway:\t%u.%u.%u.%u\r\n", g[0], g[1], g[2], g[3]);
}

// The result array goes on the heap: 28 entries of 36 bytes make 1008 bytes. Success and failure
// both reach the single free at the end.
void wifi_cli_scan(Wifi* wifi) {
    auto* results = static_cast<WifiScanResult*>(kivo_malloc(sizeof(WifiScanResult) * WIFI_SCAN_RESULTS_MAX));
    uint8_t count = 0;
    WifiStatus status = wifi_scan(wifi, results, &count, WIFI_SCAN_RESULTS_MAX);
    if(status != WifiStatusOk) {
        kivo_printf("Scan failed: %s\r\n", wifi_status_name(status));
    } else {
        for(uint8_t i = 0; i < count; i++) {
            // An SSID that fills all 34 bytes has no terminator; the extra zeroed byte supplies
            // one before %s reads it.
            char ssid[WIFI_SSID_SIZE + 1] = {};
            memcpy(ssid, results[i].ssid, WIFI_SSID_SIZE);
            const char* security = wifi_security_mode_name(results[i].security_mode);
            // The RSSI byte is taken as a signed value, so 200 prints as -56. A mode without a
            // name prints as "unsupported" rather than passing null to %s.
            kivo_printf("%-34s %-16s %d\r\n", ssid, security ? security : "unsupported",
                        static_cast<int8_t>(results[i].rssi));
        }
        kivo_printf("%u networks\r\n", count);
    }
    kivo_free(results);
}

void wifi_cli_connect(Wifi* wifi, KivoString* args) {
    WifiCredentials credentials = {};
    KivoString* word = kivo_string_alloc();
    // The strict comparison with 33 admits at most 32 characters, so the strcpy below fits with
    // its terminator.
    bool ok = args_read_string_and_trim(args, word) && kivo_string_size(word) < WIFI_SSID_SIZE - 1;
    if(ok) strcpy(credentials.ssid, kivo_string_get_cstr(word));
    credentials.security_mode = WifiSecurityModeOpen;
    // The number of words picks the security: an SSID alone joins as open, a passphrase implies
    // WPA2, and a third word replaces that default.
    if(ok && args_read_string_and_trim(args, word)) {
        // 64 characters fill the field without a terminator.
        ok = kivo_string_size(word) <= WIFI_PASSPHRASE_SIZE;
        // The credentials start zeroed, so a shorter passphrase stays NUL-padded: 8 characters
        // leave 56 zero bytes behind them.
        if(ok) memcpy(credentials.passphrase, kivo_string_get_cstr(word), kivo_string_size(word));
        credentials.security_mode = WifiSecurityModeWpa2;
        if(ok && args_read_string_and_trim(args, word)) {
            ok = false;
            // Mode numbers run from 0 until the name lookup returns null, so "wpa2" stores 2. A
            // word that matches no name leaves ok false, and the usage text is printed instead of
            // a request being sent.
            for(uint8_t mode = 0; wifi_security_mode_name(mode); mode++) {
                if(kivo_string_equal_str(word, wifi_security_mode_name(mode))) {
                    credentials.security_mode = mode;
                    ok = true;
                }
            }
        }
    }
    kivo_string_free(word);
    if(!ok) {
        wifi_cli_usage();
        return;
    }
    WifiIpConfig config = {};
    config.mgmt = WifiIpManagementDynamic;
    config.type = WifiIpTypeV4;
    // The call blocks until the attempt is answered or times out, so the credentials and the
    // configuration can live on this stack.
    WifiStatus status = wifi_connect(wifi, &credentials, &config);
    memset(&credentials, 0, sizeof(credentials));
    if(status == WifiStatusOk) {
        wifi_cli_info(wifi);
    } else {
        kivo_printf("Connect failed: %s\r\n", wifi_status_name(status));
    }
}

} // namespace

extern "C" void wifi_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    KIVO_UNUSED(pipe);
    KIVO_UNUSED(context);
    auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    KivoString* command = kivo_string_alloc();
    kivo_string_trim(args, KIVO_STRING_TRIM_CHARS);
    // Each read takes one word off args, which leaves wifi_cli_connect to start at the SSID. A
    // bare "wifi" has no word to read and shows the same output as "wifi info".
    if(!args_read_string_and_trim(args, command) || kivo_string_equal_str(command, "info")) {
        wifi_cli_info(wifi);
    } else if(kivo_string_equal_str(command, "scan")) {
        wifi_cli_scan(wifi);
    } else if(kivo_string_equal_str(command, "connect")) {
        wifi_cli_connect(wifi, args);
    } else if(kivo_string_equal_str(command, "disconnect")) {
        WifiStatus status = wifi_disconnect(wifi);
        kivo_printf("%s\r\n", status == WifiStatusOk ? "Disconnected" : wifi_status_name(status));
    } else {
        wifi_cli_usage();
    }
    kivo_string_free(command);
    kivo_record_close(RECORD_WIFI);
}
