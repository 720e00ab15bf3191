// The device areas of the HTTP API on a freshly started simulator, over the
// USB path (the owner's own computer): every reply checked member by member
// against the running services.
#include "client_peers.h"
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cJSON.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The status stays 0 when no answer came: exchange() returns this default for output without a
// newline, and curl itself prints 000 when it could not connect. A comparison with a real HTTP
// code then fails.
struct Reply {
    int status = 0;
    std::string body;
};

// The command goes through the shell, so callers pass each variable part through shell_quoted().
// Only standard output comes back. The exit status is dropped, so a command that failed shows
// itself by empty or unexpected text. Output is appended by length, which keeps zero bytes.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(pipe == nullptr) return "";
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Inside single quotes the shell leaves everything alone except the single quote itself. That one
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'. JSON bodies with double quotes and URLs with & therefore reach curl unchanged.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for(char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

/* Members of a JSON object in order, each value printed compactly; a value
 * of "*" in an expectation matches anything. */
using Members = std::vector<std::pair<std::string, std::string>>;

// Values keep their JSON spelling, so a string carries its quotes ("\"WPA2\"" in an expectation)
// and a nested object can be given to this function again. Text that is no object gives one pair
// with a made-up name, which makes expect_members() fail with the text in view. A repeated name
// stays as two pairs.
Members members_of(const std::string& json) {
    Members out;
    // cJSON_Parse returns null for malformed text, which cJSON_IsObject and cJSON_Delete both
    // accept. The smart pointer frees the tree on the early return as well.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
    if(!cJSON_IsObject(root.get())) return {{"<not an object>", json}};
    for(const cJSON* item = root->child; item != nullptr; item = item->next) {
        char* text = cJSON_PrintUnformatted(item);
        out.emplace_back(item->string, text);
        // The printed text is a separate allocation that the caller owns. The vector has already
        // copied it into a string by now.
        cJSON_free(text);
    }
    return out;
}

// Order and number of members both count, so an extra member in a reply fails as much as a missing
// one. The assertion on the size leaves only this helper, not the calling test, and it keeps the
// loop from indexing past the end of the expected list.
void expect_members(const std::string& json, const Members& expected) {
    Members actual = members_of(json);
    ASSERT_EQ(actual.size(), expected.size()) << json;
    for(size_t i = 0; i < actual.size(); i++) {
        EXPECT_EQ(actual[i].first, expected[i].first) << json;
        if(expected[i].second != "*") {
            EXPECT_EQ(actual[i].second, expected[i].second) << expected[i].first << " in " << json;
        }
    }
}

// The result is compact JSON text, which allows nesting: member(member(body, "install"),
// "is_allowed"). The mark for a missing name has no quotes and is not JSON, so it equals no
// printed value, and asking it for a further member gives the same mark again.
std::string member(const std::string& json, const std::string& name) {
    for(auto& [key, value] : members_of(json)) {
        if(key == name) return value;
    }
    return "<absent>";
}

/* Bytes written as they are to the USB port; the whole answer up to the close. */
std::string raw_exchange(const std::string& port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a connection already closed by the server into an error return. Without
    // it SIGPIPE would end the whole test program. If connecting or sending fails, the answer
    // stays empty.
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
       send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        // The limit holds for each recv, not for the whole answer. When it runs out, recv returns
        // -1 and the loop ends as it does at the close, so a server that keeps the connection open
        // cannot hold the test forever.
        timeval limit = {40, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char buffer[4096];
        ssize_t n;
        while((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// A directory counts as well as a file, which the check for the staging directory relies on. Any
// failure of stat is taken as absence.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Matches do not overlap, because the search goes on behind each one: "aa" is found twice in
// "aaaa". The part must not be empty, or the search would stay at the same place.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

/* Asks until `done` holds for the answer or 30 s passed. */
template <class Ask, class Done> auto ask_until(Ask ask, Done done) {
    // The last answer is returned even when the time ran out, so callers check it themselves
    // afterwards. At least one question is asked. The deadline is looked at only between
    // questions, so a slow one can overrun it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto reply = ask();
    while(!done(reply) && std::chrono::steady_clock::now() < until) reply = ask();
    return reply;
}

// All tests of this suite talk to one simulator, started once, and what a test changes stays for
// the next: the name remains "Desk", the clock stands in 2031, the cable stays plugged. Several
// tests expect a starting state, such as the name "Plumo" or a joined network, so check the ones
// before when adding or moving a test.
class DeviceApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(make_temp_dir());
        sim_card_mark_set_up(*dir_);
        // A sound an application uploaded: a tenth of a second of silence.
        std::string sounds = *dir_ + "/ext/assets/beeper";
        // mkdir makes a single level, so assets has to come before beeper, and ext must already be
        // on the card at this point.
        mkdir((*dir_ + "/ext/assets").c_str(), 0755);
        mkdir(sounds.c_str(), 0755);
        // The stream is a temporary that closes at the end of this statement, so the sound is
        // completely written before the simulator starts on the card.
        std::ofstream(sounds + "/tick.snd", std::ios::binary) << std::string(8820, '\0');
        sim_ = new SimProcess({"--sdcard", *dir_, "--no-keys", "--ctl-socket", *dir_ + "/ctl.sock",
            "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0",
            "--usb-shell-port", "0", "--wifi-join", "PlumoNet:plumo-sim", "--ble-phone-port", "0"});
        // Both log lines are needed: the first for the USB path the requests take, the second for
        // the Wi-Fi tests that expect a joined network. The outcome is only stored here, and
        // SetUp() turns it into a failure with the log attached. If the first wait fails, the
        // second is skipped.
        ready_ = sim_->wait_for("[USB] device port 23 is reachable", 30000) &&
                 sim_->wait_for("Connection success", 30000);
        std::smatch match;
        std::regex pattern("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
        const std::string& output = sim_->output();
        if(std::regex_search(output, match, pattern)) port_ = new std::string(match[1].str());
    }
    static void TearDownTestSuite() {
        // The simulator is stopped before anything is released. Deleting dir_ frees only the
        // string with the path, not the directory.
        sim_->stop();
        delete sim_;
        delete port_;
        delete dir_;
    }
    void SetUp() override {
        // A fatal failure in SetUp() makes googletest skip the test's body. That matters here
        // because exchange() dereferences port_.
        ASSERT_TRUE(ready_ && port_ != nullptr) << sim_->output();
    }

    // With an empty body no data option is given at all, so "" means a request without a body. A
    // body must not begin with @, which curl would read as a file name. The -w option adds a
    // newline and the status code behind the body, for exchange() to split off.
    static Reply request(const std::string& method, const std::string& path, const std::string& body = "") {
        std::string command = "curl -s -m 40 -X " + method + " -w '\\n%{http_code}' ";
        if(!body.empty()) command += "--data-binary " + shell_quoted(body) + " ";
        return exchange(command, path);
    }
    /* The body from a file (any bytes). */
    static Reply request_file(const std::string& method, const std::string& path, const std::string& file) {
        // The @ stands outside the quotes, but the shell joins it to the quoted path, so curl gets
        // one argument. --data-binary sends the file unchanged, whereas plain -d would strip line
        // breaks and spoil an archive.
        return exchange("curl -s -m 40 -X " + method + " -w '\\n%{http_code}' --data-binary @" + shell_quoted(file) + " ", path);
    }
    static Reply exchange(const std::string& command, const std::string& path) {
        std::string out = run(command + shell_quoted("http://127.0.0.1:" + *port_ + path));
        Reply reply;
        // The last newline is the one added by -w, so earlier ones belong to the body. For a reply
        // of {"result":"OK"} with its own newline, the output ends in two newlines and 200: the
        // status is 200 and the body keeps its newline, as kOk expects.
        size_t end = out.rfind('\n');
        if(end == std::string::npos) return reply;
        reply.status = std::atoi(out.c_str() + end + 1);
        reply.body = out.substr(0, end);
        return reply;
    }
    static Reply get(const std::string& path) {
        return request("GET", path);
    }
    // Only the printed text comes back, not the exit status. Tests that need the command to
    // succeed compare the text with the empty string.
    static std::string ctl(const std::string& args) {
        return run_ctl(*dir_ + "/ctl.sock", args).out;
    }

    // googletest makes a new fixture object for every test, and SetUpTestSuite() is static, so
    // whatever outlives a single test has to be static too.
    static std::string* dir_;
    static std::string* port_;
    static SimProcess* sim_;
    static bool ready_;
};

std::string* DeviceApi::dir_ = nullptr;
std::string* DeviceApi::port_ = nullptr;
SimProcess* DeviceApi::sim_ = nullptr;
bool DeviceApi::ready_ = false;

// Replies are compared byte for byte, so the closing newline is part of the expectation.
const std::string kOk = "{\"result\":\"OK\"}\n";

// The text is inserted without JSON escaping, so it must hold no quotes, backslashes or control
// characters. The newline at the end is expected just as in kOk.
std::string error(const std::string& text) {
    return "{\"error\":\"" + text + "\"}\n";
}

TEST_F(DeviceApi, StatusHasItsThreePartsAndEachAlone) {
    Reply all = get("/api/status");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.body.back(), '\n');
    expect_members(all.body, {{"system", "*"}, {"power", "*"}, {"ble", "{\"state\":\"not implemented\"}"}});
    std::string system = member(all.body, "system");
    expect_members(system, {{"version", "*"}, {"branch", "*"}, {"build_date", "*"}, {"commit_hash", "*"}, {"uptime", "*"}});
    // Days and hours are fixed at 00, so this holds only during the simulator's first hour.
    EXPECT_TRUE(std::regex_match(member(system, "uptime"), std::regex("\"00d 00h [0-5][0-9]m [0-5][0-9]s\""))) << system;

    // The simulated board starts on its battery (the USB network runs without power from the cable).
    ctl("battery 64");
    Reply power;
    power = ask_until([] { return get("/api/status/power"); },
        [](const Reply& r) {
            // The leading zero keeps stoi from throwing while the member is missing: "0<absent>"
            // reads as 0 and the asking goes on, while "064" still reads as 64 because stoi works
            // in base ten.
            int charge = std::stoi("0" + member(r.body, "battery_charge"));
            return charge > 50 && charge <= 64;
        });
    ASSERT_EQ(power.status, 200);
    expect_members(power.body, {{"state", "\"discharging\""}, {"battery_charge", "*"}, {"battery_voltage", "*"},
                                   {"battery_current", "*"}, {"usb_voltage", "0"}});
    EXPECT_EQ(power.body.back(), '\n');
    // Accepts 61 to 65, narrower than the range that ended the waiting. A battery set to 64 and
    // discharging may have lost a little by the time it is read.
    EXPECT_NEAR(std::stoi(member(power.body, "battery_charge")), 63, 2) << power.body;
    EXPECT_GT(std::stoi(member(power.body, "battery_voltage")), 3000) << power.body;
    // The sign gives the direction: below zero while the battery is drained, above zero once the
    // cable charges it, as checked further down.
    EXPECT_LT(std::stoi(member(power.body, "battery_current")), 0) << power.body;
    ctl("usb plug");
    // Plugging in takes a while to reach the status, so the state is polled. Voltage and current
    // are then checked in the very reply that first said charging.
    power = ask_until([] { return get("/api/status/power"); },
        [](const Reply& r) { return member(r.body, "state") == "\"charging\""; });
    EXPECT_EQ(member(power.body, "state"), "\"charging\"");
    EXPECT_GT(std::stoi(member(power.body, "usb_voltage")), 4000) << power.body;
    EXPECT_GT(std::stoi(member(power.body, "battery_current")), 0) << power.body;

    expect_members(get("/api/status/ble").body, {{"state", "\"not implemented\""}});
    // Not a part of the status: the static files answer.
    EXPECT_EQ(get("/api/status/other").status, 404);
}

TEST_F(DeviceApi, NameIsReadAndSetThroughTheNameService) {
    EXPECT_EQ(get("/api/name").body, "{\"name\":\"Plumo\"}\n");
    EXPECT_EQ(request("POST", "/api/name", "{\"name\":\"Desk\"}").body, kOk);
    EXPECT_EQ(get("/api/name").body, "{\"name\":\"Desk\"}\n");
    // Text that is no JSON, a name of the wrong type and a missing name share one answer, while an
    // empty and an overlong name have their own. The long one here has 26 characters against the
    // limit of 20.
    struct Case {
        std::string body;
        std::string answer;
    } cases[] = {
        {"not json", error("Bad Request")},
        {"{\"name\":5}", error("Bad Request")},
        {"{}", error("Bad Request")},
        {"{\"name\":\"\"}", error("Name is empty")},
        {"{\"name\":\"a name far too long for it\"}", error("Name exceeds 20 characters")},
    };
    for(const Case& c : cases) {
        Reply reply = request("POST", "/api/name", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    // Reads the name once more after all the refusals: none of them may have replaced the one set
    // before.
    EXPECT_EQ(get("/api/name").body, "{\"name\":\"Desk\"}\n");
}

TEST_F(DeviceApi, TimeAndZones) {
    // A new zone starts a synchronisation with the network's time server: let it end first.
    const std::string adjusted = "RTC time adjusted by";
    // The log keeps everything since the start, so an earlier adjustment may already be in it.
    // Counting before the request and waiting for one more makes sure that this synchronisation
    // has ended. One ending later would overwrite the time set below.
    size_t seen = count_of(sim_->output(), adjusted);
    ASSERT_EQ(request("POST", "/api/time/timezone?timezone=Europe/Berlin").body, kOk);
    ASSERT_TRUE(sim_->wait_for_count(adjusted, seen + 1, 30000));
    EXPECT_EQ(get("/api/time/timezone").body, "{\"timezone\":\"Europe/Berlin\"}\n");

    // The clock is set in UTC from a time with any offset ("+" as %2B or as it stands).
    EXPECT_EQ(request("POST", "/api/time/timestamp?timestamp=2031-05-01T10:00:00%2B02:00").body, kOk);
    // 10:00 at +02:00 is 08:00 UTC, and Berlin in May shows that as 10:00 at +02:00 again. The
    // pattern allows minutes 00 to 02 because the clock runs on between the two requests.
    std::string now = get("/api/time").body;
    EXPECT_TRUE(std::regex_match(now, std::regex("\\{\"timestamp\":\"2031-05-01T10:0[0-2]:[0-5][0-9]\\+02:00\"\\}\n"))) << now;
    // The same instant from the other side: 06:00 at -02:00 is also 08:00 UTC, so the reading must
    // again be 10:00. An offset applied with the wrong sign would give 06:00 in Berlin.
    EXPECT_EQ(request("POST", "/api/time/timestamp?timestamp=2031-05-01T06:00:00-02:00").body, kOk);
    now = get("/api/time").body;
    EXPECT_TRUE(std::regex_match(now, std::regex("\\{\"timestamp\":\"2031-05-01T10:0[0-2]:[0-5][0-9]\\+02:00\"\\}\n"))) << now;
    EXPECT_EQ(request("POST", "/api/time/timestamp?timestamp=2031-05-01T08:00:00+00:00").body, kOk);
    // The third one has the right form but names a day that does not exist, so checking the form
    // alone would not refuse it.
    for(const char* bad : {"", "?timestamp=yesterday", "?timestamp=2031-02-30T00:00:00Z", "?other=1"}) {
        Reply reply = request("POST", std::string("/api/time/timestamp") + bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Bad Request")) << bad;
    }
    EXPECT_TRUE(sim_->wait_for("Error parsing timestamp: yesterday", 5000));
    // Zone names are matched with their case: europe/berlin is refused although Europe/Berlin was
    // accepted above.
    for(const char* bad : {"?timezone=Mars/Olympus", "", "?timezone=europe/berlin"}) {
        Reply reply = request("POST", std::string("/api/time/timezone") + bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Bad Request")) << bad;
    }
    EXPECT_EQ(get("/api/time/timezone").body, "{\"timezone\":\"Europe/Berlin\"}\n");

    Reply list = get("/api/time/tzlist");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.back(), ']');
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> zones(cJSON_Parse(list.body.c_str()), cJSON_Delete);
    ASSERT_TRUE(cJSON_IsArray(zones.get()));
    EXPECT_EQ(cJSON_GetArraySize(zones.get()), 102);
    // A start below every possible entry, so that the first zone passes the comparison too: the
    // pattern for offsets allows no hour above 19, hence nothing below -1199 minutes, and this is
    // -1440.
    std::pair<int, std::string> previous = {-24 * 60, ""};
    bool berlin = false;
    for(const cJSON* zone = zones->child; zone != nullptr; zone = zone->next) {
        char* text = cJSON_PrintUnformatted(zone);
        expect_members(text, {{"name", "*"}, {"offset", "*"}, {"abbr", "*"}});
        cJSON_free(text);
        std::string name = cJSON_GetObjectItem(zone, "name")->valuestring;
        std::string offset = cJSON_GetObjectItem(zone, "offset")->valuestring;
        ASSERT_TRUE(std::regex_match(offset, std::regex("[+-][01][0-9]:[0-5][0-9]"))) << offset;
        // The sign applies to hours and minutes together: "-03:30" gives -(3 * 60 + 30) = -210,
        // and "+05:45" gives 345.
        int minutes = (offset[0] == '-' ? -1 : 1) * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(4, 2)));
        std::pair<int, std::string> key = {minutes, name};
        // Pairs compare by offset first and by name second, so the list must run from west to east
        // and alphabetically within one offset. Being strict, the comparison also rules out a zone
        // listed twice.
        EXPECT_LT(previous, key) << name;
        previous = key;
        // Summer time at the clock's instant.
        if(name == "Europe/Berlin") {
            berlin = true;
            EXPECT_EQ(offset, "+02:00");
            EXPECT_STREQ(cJSON_GetObjectItem(zone, "abbr")->valuestring, "CEST");
        }
    }
    // The checks inside the loop would pass unnoticed if the zone were missing from the list, so
    // its presence is checked separately.
    EXPECT_TRUE(berlin);
}

TEST_F(DeviceApi, VolumeAndPlayback) {
    EXPECT_EQ(request("POST", "/api/audio/volume?volume=50").body, kOk);
    EXPECT_EQ(get("/api/audio/volume").body, "{\"volume\":50}\n");
    // Every whole percent reads back as set.
    EXPECT_EQ(request("POST", "/api/audio/volume?volume=29").body, kOk);
    EXPECT_EQ(get("/api/audio/volume").body, "{\"volume\":29}\n");
    for(const char* bad : {"101", "-1", "5x", "", "10000"}) {
        Reply reply = request("POST", std::string("/api/audio/volume?volume=") + bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Bad Request")) << bad;
    }
    EXPECT_EQ(get("/api/audio/volume").body, "{\"volume\":29}\n");

    EXPECT_EQ(request("POST", "/api/audio/play?app_id=beeper&path=tick.snd").body, kOk);
    EXPECT_EQ(request("DELETE", "/api/audio/play").body, kOk);
    // The fourth query leads, through its "..", back to the very sound that just played, and is
    // still refused. A path may not climb out of the application's folder even when it ends at an
    // existing file.
    for(const char* bad : {"?app_id=beeper", "?app_id=beeper&path=missing.snd", "?app_id=..&path=ext/assets/beeper/tick.snd",
             "?app_id=beeper&path=../beeper/tick.snd", "?path=tick.snd"}) {
        Reply reply = request("POST", std::string("/api/audio/play") + bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Bad Request")) << bad;
    }
}

TEST_F(DeviceApi, WifiStatusScanConnectAndDisconnect) {
    Reply status = get("/api/wifi/status");
    ASSERT_EQ(status.status, 200);
    expect_members(status.body, {{"state", "\"connected\""}, {"ssid", "\"PlumoNet\""}, {"security", "\"WPA2\""},
                                    {"bssid", "*"}, {"channel", "*"}, {"rssi", "*"}, {"ip_config", "*"}});
    EXPECT_TRUE(std::regex_match(member(status.body, "bssid"), std::regex("\"([0-9A-F]{2}:){5}[0-9A-F]{2}\"")));
    expect_members(member(status.body, "ip_config"),
        {{"ip_method", "\"dhcp\""}, {"ip_type", "\"ipv4\""}, {"address", "\"10.0.2.15\""}});
    // Scanning is refused while joined to a network, which is why the list of networks is read
    // only after the disconnect further down.
    EXPECT_EQ(get("/api/wifi/networks").body, error("Scan not possible when connected"));

    // Members without the surrounding braces, so that each body below can add its own ip_config
    // behind them.
    const std::string secured = "\"ssid\":\"PlumoNet\",\"password\":\"plumo-sim\",\"security\":\"WPA2\"";
    struct Case {
        std::string body;
        std::string text;
    } refused[] = {
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.20\",\"gateway\":\"10.0.2.2\"}}",
            "Key mask is missing"},
        {"{\"password\":\"plumo-sim\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}", "Key ssid is missing"},
        {"{\"ssid\":\"PlumoNet\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}", "Key password is missing"},
        {"{\"ssid\":\"PlumoNet\",\"password\":\"plumo-sim\",\"ip_config\":{\"ip_method\":\"dhcp\"}}", "Key security is missing"},
        {"{\"ssid\":\"PlumoNet\",\"password\":\"plumo-sim\",\"security\":\"Unsupported\",\"ip_config\":{\"ip_method\":\"dhcp\"}}",
            "Unsupported is not valid security mode"},
        {"{" + secured + "}", "ip_config is missing"},
        {"{" + secured + ",\"ip_config\":{}}", "Key ip_method is missing"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"bootp\"}}", "bootp is not valid ip_method"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"address\":\"10.0.2.20\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.2.2\"}}",
            "Key ip_type is missing"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.300\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.2.2\"}}",
            "Unable to parse 10.0.2.300 as a valid ip"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv6\",\"address\":\"fe80::1\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.2.2\"}}",
            "Address fe80::1 is not IPv4"},
        // Beyond the fields: lengths, masks and the address's network.
        {"{\"ssid\":\"\",\"password\":\"plumo-sim\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}",
            "ssid must have 1 to 32 characters"},
        {"{\"ssid\":\"" + std::string(33, 's') + "\",\"password\":\"plumo-sim\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}",
            "ssid must have 1 to 32 characters"},
        {"{\"ssid\":\"PlumoNet\",\"password\":\"short\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}",
            "password is not valid for WPA2"},
        {"{\"ssid\":\"PlumoNet\",\"password\":\"" + std::string(65, 'a') + "\",\"security\":\"Open\",\"ip_config\":{\"ip_method\":\"dhcp\"}}",
            "password is not valid for Open"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.20\",\"mask\":\"255.0.255.0\",\"gateway\":\"10.0.2.2\"}}",
            "Mask 255.0.255.0 is not valid"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.255\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.2.2\"}}",
            "Address 10.0.2.255 is not a host of its network"},
        {"{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.20\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.3.2\"}}",
            "Gateway 10.0.3.2 is not in the network of the address"},
        {"not json", "Bad Request"},
    };
    for(const Case& c : refused) {
        Reply reply = request("POST", "/api/wifi/connect", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, error(c.text)) << c.body;
    }
    // None of them reached the service: still on the same network.
    EXPECT_EQ(member(get("/api/wifi/status").body, "state"), "\"connected\"");
    EXPECT_EQ(sim_->output().find("Connecting to \"\""), std::string::npos);

    EXPECT_EQ(request("POST", "/api/wifi/disconnect").body, kOk);
    // Without a connection the state stands alone. The size check in expect_members() makes sure
    // that no member of the former network is left.
    expect_members(get("/api/wifi/status").body, {{"state", "\"disconnected\""}});
    EXPECT_EQ(request("POST", "/api/wifi/disconnect").body, error("Already disconnected"));
    Reply networks = get("/api/wifi/networks");
    ASSERT_EQ(networks.status, 200) << networks.body;
    expect_members(networks.body, {{"count", "*"}, {"networks", "*"}});
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> scan(cJSON_Parse(networks.body.c_str()), cJSON_Delete);
    // The list is a part of the tree that scan owns, so it must not be freed and is valid only as
    // long as scan is.
    const cJSON* list = cJSON_GetObjectItem(scan.get(), "networks");
    EXPECT_EQ(cJSON_GetArraySize(list), cJSON_GetObjectItem(scan.get(), "count")->valueint);
    bool found = false;
    for(const cJSON* network = list->child; network != nullptr; network = network->next) {
        char* text = cJSON_PrintUnformatted(network);
        expect_members(text, {{"ssid", "*"}, {"security", "*"}, {"rssi", "*"}});
        cJSON_free(text);
        if(std::string(cJSON_GetObjectItem(network, "ssid")->valuestring) == "PlumoNet") {
            found = true;
            EXPECT_STREQ(cJSON_GetObjectItem(network, "security")->valuestring, "WPA2");
            EXPECT_LT(cJSON_GetObjectItem(network, "rssi")->valueint, 0);
        }
    }
    EXPECT_TRUE(found) << networks.body;

    // The answer to a connect request carries the outcome of the joining itself, so it comes only
    // once the attempt has ended. Both failing attempts start from the disconnected state reached
    // above.
    EXPECT_EQ(request("POST", "/api/wifi/connect",
                  "{\"ssid\":\"PlumoNet\",\"password\":\"wrong-key\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}")
                  .body,
        error("Authentication failed"));
    EXPECT_EQ(request("POST", "/api/wifi/connect",
                  "{\"ssid\":\"NoSuchNet\",\"password\":\"plumo-sim\",\"security\":\"WPA2\",\"ip_config\":{\"ip_method\":\"dhcp\"}}")
                  .body,
        error("Access point not found"));
    EXPECT_EQ(request("POST", "/api/wifi/connect",
                  "{" + secured + ",\"ip_config\":{\"ip_method\":\"static\",\"ip_type\":\"ipv4\",\"address\":\"10.0.2.20\",\"mask\":\"255.255.255.0\",\"gateway\":\"10.0.2.2\"}}")
                  .body,
        kOk);
    status = get("/api/wifi/status");
    expect_members(member(status.body, "ip_config"),
        {{"ip_method", "\"static\""}, {"ip_type", "\"ipv4\""}, {"address", "\"10.0.2.20\""}});
    // The passphrase is nowhere in what the device tells or logs.
    EXPECT_EQ(status.body.find("plumo-sim"), std::string::npos);
    EXPECT_EQ(sim_->output().find("wrong-key"), std::string::npos);
}

TEST_F(DeviceApi, FocusTimerSnapshot) {
    Reply snapshot = get("/api/vorn/snapshot");
    ASSERT_EQ(snapshot.status, 200);
    expect_members(snapshot.body, {{"snapshot", "{\"type\":\"NOT_STARTED\"}"}, {"snapshot_timestamp_ms", "*"}});
    // The new snapshot is dated one second after the one the device holds, so it is the newer of
    // the two whatever the device's clock says.
    long long later = std::stoll(member(snapshot.body, "snapshot_timestamp_ms")) + 1000;
    std::string simple = "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\","
                         "\"is_paused\":true,\"time_left_ms\":60000},\"snapshot_timestamp_ms\":" +
                         std::to_string(later) + "}";
    Reply put = request("PUT", "/api/vorn/snapshot", simple);
    EXPECT_EQ(put.body, kOk);
    snapshot = get("/api/vorn/snapshot");
    EXPECT_EQ(member(member(snapshot.body, "snapshot"), "type"), "\"SIMPLE\"") << snapshot.body;
    // The empty entry goes out as a request without a body. The third is valid JSON that lacks the
    // timestamp and most of the snapshot's members, and the last is valid JSON but not an object.
    for(const char* bad : {"", "{", "{\"snapshot\":{\"type\":\"SIMPLE\"}}", "[1,2]"}) {
        Reply reply = request("PUT", "/api/vorn/snapshot", bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Failed to parse snapshot")) << bad;
    }
}

TEST_F(DeviceApi, MatterCommissioningAndTheSwitch) {
    Reply status = get("/api/matter/commissioning");
    ASSERT_EQ(status.status, 200);
    expect_members(status.body, {{"fabric_count", "0"}, {"latest_commissioning_status", "{\"value\":\"never_started\"}"}});
    Reply window = request("POST", "/api/matter/commissioning");
    ASSERT_EQ(window.status, 200);
    expect_members(window.body, {{"available_until", "*"}, {"qr_code", "*"}, {"manual_code", "*"}});
    EXPECT_TRUE(std::regex_match(member(window.body, "available_until"), std::regex("\"[0-9]+\"")));
    // The number arrives as a JSON string. substr(1) drops the opening quote, and stoull stops by
    // itself at the closing one.
    EXPECT_GE(std::stoull(member(window.body, "available_until").substr(1)), 900000ULL);
    EXPECT_TRUE(std::regex_match(member(window.body, "qr_code"), std::regex("\"MT:[0-9A-Z.\\-]{19}\"")));
    EXPECT_TRUE(std::regex_match(member(window.body, "manual_code"), std::regex("\"[0-9]{11}\"")));
    // Opening the window changes the status from never_started, which had a value only, to started
    // with a timestamp beside it.
    status = get("/api/matter/commissioning");
    expect_members(member(status.body, "latest_commissioning_status"), {{"value", "\"started\""}, {"timestamp", "*"}});

    // This endpoint's answer has no newline at its end, unlike kOk, so the two must not be
    // compared in the same way.
    EXPECT_EQ(get("/api/matter/endpoint/1").body, "{\"type\":\"switch\",\"state\":false}");
    EXPECT_EQ(request("POST", "/api/matter/endpoint/1", "{\"type\":\"switch\",\"state\":true,\"startup\":\"last\"}").body, kOk);
    EXPECT_EQ(get("/api/matter/endpoint/1").body, "{\"type\":\"switch\",\"state\":true}");
    EXPECT_EQ(request("POST", "/api/matter/endpoint/1", "{\"type\":\"switch\",\"startup\":\"sideways\"}").body, kOk);
    // The first entry has the right type but neither a state nor a startup member. One of the two
    // is enough, as the request above with only a startup shows.
    for(const char* bad : {"{\"type\":\"switch\"}", "{\"type\":\"light\",\"state\":true}", "{\"state\":true}", "nope"}) {
        Reply reply = request("POST", "/api/matter/endpoint/1", bad);
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, error("Bad Request")) << bad;
    }
    EXPECT_EQ(get("/api/matter/endpoint/2").status, 404);
    EXPECT_EQ(request("DELETE", "/api/matter/commissioning").body, kOk);
}

TEST_F(DeviceApi, BleOnOffStateAndPairing) {
    auto state = [] { return get("/api/ble/status"); };
    expect_members(state().body, {{"state", "\"disabled\""}, {"pairing", "*"}});
    EXPECT_EQ(request("POST", "/api/ble/enable").body, kOk);
    expect_members(state().body, {{"state", "\"enabled\""}, {"pairing", "\"not paired\""}});
    // A phone connects and pairs: its address shows while connected.
    ASSERT_EQ(ctl("ble connect"), "");
    // The phone's connection reaches the status some time after the command returns, so it is
    // polled. The address member appears between state and pairing only in this state.
    Reply status = ask_until(state, [](const Reply& r) { return member(r.body, "state") == "\"connected\""; });
    expect_members(status.body, {{"state", "\"connected\""}, {"address", "*"}, {"pairing", "*"}});
    EXPECT_TRUE(std::regex_match(member(status.body, "address"), std::regex("\"([0-9A-F]{2}:){5}[0-9A-F]{2}\""))) << status.body;
    ctl("ble pair");
    status = ask_until(state, [](const Reply& r) { return member(r.body, "pairing") == "\"paired\""; });
    EXPECT_EQ(member(status.body, "pairing"), "\"paired\"");
    EXPECT_EQ(request("DELETE", "/api/ble/pairing").body, kOk);
    // Waits for anything other than paired, since the removal takes a moment and the text that
    // follows it is left open here.
    status = ask_until(state, [](const Reply& r) { return member(r.body, "pairing") != "\"paired\""; });
    EXPECT_NE(member(status.body, "pairing"), "\"paired\"") << status.body;
    EXPECT_EQ(request("POST", "/api/ble/disable").body, kOk);
    status = ask_until(state, [](const Reply& r) { return member(r.body, "state") == "\"disabled\""; });
    expect_members(status.body, {{"state", "\"disabled\""}, {"pairing", "*"}});
    EXPECT_EQ(get("/api/ble/other").status, 404);
}

TEST_F(DeviceApi, UpdateStateAndRefusedUploads) {
    // Installs need the cable's power.
    ctl("usb plug");
    // The answer is not used; this only waits for the plugged cable to count. While install is
    // missing, the nested member() calls give the mark for absence, so the condition simply stays
    // false.
    ask_until([] { return get("/api/update/status"); },
        [](const Reply& r) { return member(member(r.body, "install"), "is_allowed") == "true"; });
    Reply status = get("/api/update/status");
    ASSERT_EQ(status.status, 200);
    expect_members(status.body, {{"install", "*"}, {"check", "*"}});
    expect_members(member(status.body, "install"),
        {{"is_allowed", "*"}, {"event", "*"}, {"action", "*"}, {"status", "*"}, {"detail", "*"}, {"download", "*"}});
    expect_members(member(member(status.body, "install"), "download"),
        {{"speed_bytes_per_sec", "*"}, {"received_bytes", "*"}, {"total_bytes", "*"}});
    expect_members(member(status.body, "check"), {{"available_version", "\"\""}, {"event", "*"}, {"status", "\"none\""}});
    EXPECT_EQ(get("/api/update/changelog").body, error("Version parameter missing"));
    EXPECT_EQ(get("/api/update/changelog?version=9.9.9").body, error("Update not available"));
    EXPECT_EQ(request("POST", "/api/update/install?version=9.9.9").body, error("Update not available"));
    EXPECT_EQ(request("POST", "/api/update/abort_download").body, kOk);

    // These requests are written by hand because curl would always send a Content-Length that fits
    // its data, and the cases below need one that does not.
    const std::string head = "POST /api/update HTTP/1.1\r\nHost: plumo\r\nContent-Type: application/octet-stream\r\n";
    // The body starts four characters after the beginning of the blank line, behind both line
    // ends. The answer must hold a complete head.
    auto answer_of = [](const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); };
    std::string empty = raw_exchange(*port_, head + "Content-Length: 0\r\n\r\n");
    // rfind with position 0 can match only at the very beginning, which makes it a test for the
    // prefix.
    EXPECT_EQ(empty.rfind("HTTP/1.1 400", 0), 0U) << empty;
    EXPECT_EQ(answer_of(empty), error("Bad Request"));
    // One byte more than 100 MiB: 100 * 1024 * 1024 + 1. Only the head is sent, so the refusal has
    // to come from the announced length without waiting for data.
    std::string huge = raw_exchange(*port_, head + "Content-Length: 104857601\r\n\r\n");
    EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0U) << huge;
    EXPECT_EQ(answer_of(huge), error("Payload Too Large"));
    // Ten bytes are announced and twenty sent. The surplus must lead to a refusal rather than to a
    // body cut to the announced length.
    std::string longer = raw_exchange(*port_, head + "Content-Length: 10\r\n\r\n" + std::string(20, 'x'));
    EXPECT_EQ(longer.rfind("HTTP/1.1 413", 0), 0U) << longer;
    EXPECT_EQ(answer_of(longer), error("Payload Too Large"));

    // Not an archive, and a signed bundle whose firmware was changed: refused, nothing staged or kept.
    Reply junk = request("POST", "/api/update", std::string(3000, 'j'));
    EXPECT_EQ(junk.status, 400);
    EXPECT_EQ(junk.body, error("Update bundle unpack failed: Failed to unpack tar file"));
    std::string work = *dir_ + "/tampered";
    ASSERT_EQ(system(("mkdir -p " + shell_quoted(work) + " && cp " + shell_quoted(*dir_ + "/bkp/recovery") + "/* " +
                         shell_quoted(work) + " && printf x >> " + shell_quoted(work + "/firmware.bin") + " && tar -cf " +
                         shell_quoted(work + ".tar") + " -C " + shell_quoted(work) +
                         " update.json update.json.sig stage.bin firmware.bin")
                         .c_str()),
        0);
    Reply tampered = request_file("POST", "/api/update", work + ".tar");
    EXPECT_EQ(tampered.status, 400);
    EXPECT_EQ(tampered.body, error("Update installation preparation failed: Update bundle signature verification failed"));
    EXPECT_FALSE(file_exists(*dir_ + "/ext/.sys_update.txt"));
    EXPECT_FALSE(file_exists(*dir_ + "/ext/update/bundle.tar"));
    EXPECT_FALSE(file_exists(*dir_ + "/ext/update/staging"));
}

TEST_F(DeviceApi, AccountWithoutACloudConnection) {
    EXPECT_EQ(get("/api/account/status").body, "{\"status\":\"disconnected\"}\n");
    EXPECT_EQ(get("/api/account/info").body, "{\"linked\":false}\n");
    EXPECT_EQ(request("POST", "/api/account/link").body, error("Not connected"));
    // A profile is picked by any beginning of its name.
    EXPECT_EQ(request("POST", "/api/account/profile?profile=pr").body, kOk);
    EXPECT_EQ(get("/api/account/profile").body, "{\"profile\":\"prod\"}\n");
    // The name alone is not enough for this profile; it is accepted below once a custom_url comes
    // with it.
    EXPECT_EQ(request("POST", "/api/account/profile?profile=custom").body, error("Bad Request"));
    EXPECT_EQ(request("POST", "/api/account/profile?profile=cloud9").body, error("Bad Request"));
    EXPECT_EQ(request("POST", "/api/account/profile").body, error("Bad Request"));
    EXPECT_EQ(request("POST", "/api/account/profile?profile=custom&custom_url=mqtts://broker.test:8883").body, kOk);
    EXPECT_EQ(get("/api/account/profile").body, "{\"profile\":\"custom\",\"custom_url\":\"mqtts://broker.test:8883\"}\n");
    EXPECT_EQ(request("PUT", "/api/account/profile").body, error("Method Not Allowed"));
    EXPECT_EQ(request("POST", "/api/account/profile?profile=d").body, kOk);
    EXPECT_EQ(get("/api/account/profile").body, "{\"profile\":\"dev\"}\n");
    // Removing the account succeeds even though none is linked, and the device still reports
    // itself as not linked afterwards.
    EXPECT_EQ(request("DELETE", "/api/account").body, kOk);
    EXPECT_EQ(get("/api/account/info").body, "{\"linked\":false}\n");
}

TEST_F(DeviceApi, TheApiDescriptionIsServedFromTheCard) {
    std::ifstream file(PLUMO_SOURCE_DIR "/docs/openapi.json");
    std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string, so this separates a missing source
    // file from a wrong reply.
    ASSERT_FALSE(expected.empty());
    Reply served = get("/openapi.json");
    EXPECT_EQ(served.status, 200);
    // Compared inside EXPECT_TRUE so that a difference prints the short message instead of both
    // whole documents.
    EXPECT_TRUE(served.body == expected) << "the card's copy differs from docs/openapi.json";
}

// Runs on a simulator of its own, because an accepted update restarts the device and the tests of
// the suite above would lose the one they share. It joins no Wi-Fi, since the upload goes over
// USB.
TEST(DeviceApiUpload, ASignedBundleIsAcceptedAndTheDeviceRestartsIntoTheUpdate) {
    std::string dir = make_temp_dir();
    sim_card_mark_set_up(dir);
    SimProcess sim({"--sdcard", dir, "--no-keys", "--ctl-socket", dir + "/ctl.sock", "--wifi-http-port", "0",
        "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0",
        "--wifi-join", "none", "--ble-phone-port", "0"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable", 30000));
    std::smatch match;
    std::regex pattern("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)");
    // Kept as a named copy because match holds iterators into the searched string and is read only
    // two lines further on.
    const std::string output = sim.output();
    ASSERT_TRUE(std::regex_search(output, match, pattern));
    std::string port = match[1].str();
    run_ctl(dir + "/ctl.sock", "usb plug");
    // The card's own recovery bundle, signed by the build's key.
    std::string bundle = dir + "/bundle.tar";
    ASSERT_EQ(system(("tar -cf " + shell_quoted(bundle) + " -C " + shell_quoted(dir + "/bkp/recovery") +
                         " update.json update.json.sig stage.bin firmware.bin")
                         .c_str()),
        0);
    std::string answer;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Right after plugging in, the device may still refuse for lack of power. Only that refusal is
    // tried again; any other answer, good or bad, ends the loop and is compared below.
    do {
        answer = run("curl -s -m 40 -w '\\n%{http_code}' --data-binary @" + shell_quoted(bundle) + " " +
                     shell_quoted("http://127.0.0.1:" + port + "/api/update"));
        // Until the charger's power counts.
    } while(answer.find("Battery level too low") != std::string::npos && std::chrono::steady_clock::now() < until);
    // The first newline belongs to the body and the second comes from the -w option, followed by
    // the status. The device must therefore finish this answer before it goes down for the
    // restart.
    EXPECT_EQ(answer, "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n\n200");
    EXPECT_TRUE(sim.wait_for("Device will reboot...", 10000));
    EXPECT_TRUE(sim.wait_for("Boot mode set to \"update\"", 30000));
    sim.stop();
}

TEST(DeviceApiAccount, ALinkWhosePinNeverArrivesAnswersAfterThreeSeconds) {
    std::string dir = make_temp_dir();
    // The card gets a folder of its own, so that the broker's event file and the control socket
    // lie beside it and not on it.
    std::string card = dir + "/sd";
    sim_card_mark_set_up(card);
    // A broker of the test's own that takes the device's session but never hands out a PIN.
    const std::string events = dir + "/events.txt";
    // The broker has to run before the configuration is written, because its port becomes part of
    // custom_url. Everything must be on the card before the simulator starts.
    client_test::HostPeer broker(
        {"/usr/bin/python3", std::string(PLUMO_SOURCE_DIR) + "/tests/system/fake_broker.py", events, "02"});
    ASSERT_NE(broker.port(), 0);
    std::filesystem::create_directories(card + "/ext/apps_data/mqtt_client");
    std::ofstream(card + "/ext/apps_data/mqtt_client/config.json")
        << "{\"profile\": 3, \"custom_url\": \"mqtt://host.test:" << broker.port() << "\"}";
    SimProcess sim({"--sdcard", card, "--no-keys", "--ctl-socket", dir + "/ctl.sock", "--wifi-http-port", "0",
        "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0", "--usb-shell-port", "0",
        "--ble-phone-port", "0", "--wifi-join", "PlumoNet:plumo-sim"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable", 30000));
    ASSERT_TRUE(sim.wait_for("Connection success", 30000));
    std::smatch match;
    const std::string output = sim.output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex("\\[USB\\] device port 80 is reachable at 127\\.0\\.0\\.1:([0-9]+)")));
    std::string url = "http://127.0.0.1:" + match[1].str();
    // The status follows the body after a space here, not a newline, so one comparison covers
    // both. The newline before " 200" in the expected texts is the body's own.
    auto ask = [&](const std::string& method, const std::string& path) {
        return run("curl -s -m 40 -X " + method + " -w ' %{http_code}' " + shell_quoted(url + path));
    };
    // The session with the broker comes up some time after the Wi-Fi connection, so the status is
    // polled. A link request sent earlier would be answered with "Not connected" instead of
    // reaching the wait for the PIN.
    std::string status = ask_until([&] { return ask("GET", "/api/account/status"); },
        [](const std::string& r) { return r == "{\"status\":\"connected\"}\n 200"; });
    // The broker's record is read only to explain a failure: it shows how far the device got if it
    // never reported a connection.
    std::ifstream seen(events);
    std::string sent((std::istreambuf_iterator<char>(seen)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, "{\"status\":\"connected\"}\n 200") << "the broker saw:\n" << sent;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("POST", "/api/account/link"), "{\"error\":\"PIN request timeout\"}\n 500");
    // The lower bound proves that the request was held and not refused at once; it leaves 100 ms
    // of tolerance below the three seconds. The upper bound is curl's own limit of 40 seconds,
    // after which the expected text would be missing.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    // The server goes on answering after the held request.
    EXPECT_EQ(ask("GET", "/api/account/info"), "{\"linked\":false}\n 200");
    sim.stop();
}

} // namespace
