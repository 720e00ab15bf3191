/* The updater: its rules (window, allowance, version order), the update
 * directory and manifest tables, and the service on a fresh card with the
 * real stack against a local file server (Python's http.server): checks,
 * steps with their events, installs from a URL, aborted downloads. */
#include "bridged_netif.h"
#include "client_peers.h"
#include "storage_test_env.h"

#include <helpers/updater_helpers.h>
#include <kivo_hal_nvm.h>
#include <kivo_test.h>
#include <network.h>
#include <session/updater_session.h>
#include <sim_board.h>
#include <update_checker/update_directory.h>
#include <updater_i.h>
#include <version.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using client_test::HostPeer;
using client_test::peer_command;
using kivo_test::wait_until;
using storage_test::host_read;
using storage_test::host_write;

// Times are minutes of the day, from 0 to 1439. The start belongs to the window and the end does
// not: with 120 to 300, minute 299 is allowed and 300 is not. A start above the end wraps past
// midnight, so 1320 to 120 runs from 22:00 to 02:00 and takes in both 1410 and 60.
TEST(UpdaterRules, AutoupdateWindow) {
    struct Case {
        int start, end, minute;
        bool allowed;
    } cases[] = {
        {1320, 120, 23 * 60 + 30, true}, {1320, 120, 60, true},  {1320, 120, 12 * 60, false},
        {1320, 120, 120, false},          {1320, 120, 1320, true}, {120, 300, 120, true},
        {120, 300, 299, true},            {120, 300, 300, false},  {120, 300, 1439, false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(updater_autoupdate_window_contains(c.start, c.end, c.minute), c.allowed)
            << c.start << "-" << c.end << " at " << c.minute;
    }
}

// A charge of 40 is enough by itself. Below that, the debug flag and USB power are needed
// together, and then even 0 passes; either one alone is refused at 39.
TEST(UpdaterRules, BatteryAllowance) {
    struct Case {
        uint8_t charge;
        bool debug, usb, allowed;
    } cases[] = {
        {39, false, false, false}, {39, true, false, false}, {39, false, true, false},
        {39, true, true, true},    {40, false, false, true}, {0, true, true, true},
    };
    for(const auto& c : cases) {
        // The charge is cast to int for the message because a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(updater_allowance_check(c.charge, c.debug, c.usb), c.allowed)
            << int(c.charge) << " debug " << c.debug << " usb " << c.usb;
    }
}

TEST(UpdaterRules, VersionOrderAndOffers) {
    // Components are compared as numbers, not as text: 9 is below 10, although the character '9'
    // sorts after '1'.
    EXPECT_LT(updater_version_compare("1.9.0", "1.10.0"), 0);
    EXPECT_GT(updater_version_compare("2.0", "1.99.9"), 0);
    // Leading zeros carry no weight, so 02 equals 2. In the next case a version that runs out of
    // components first is the older one.
    EXPECT_EQ(updater_version_compare("1.02", "1.2"), 0);
    EXPECT_LT(updater_version_compare("1.2", "1.2.1"), 0);
    // Releases: only newer ones; a development build (a hash) takes any other.
    EXPECT_TRUE(updater_check_is_offered("1.3.0", "1.2.9"));
    EXPECT_FALSE(updater_check_is_offered("1.2.0", "1.2.9"));
    EXPECT_FALSE(updater_check_is_offered("1.2.9", "1.2.9"));
    EXPECT_TRUE(updater_check_is_offered("1.0.0", "bfaa7cd"));
    // This hash begins with digits. Read as a number it would be version 439 and 1.0.0 would look
    // older, so the whole string has to be recognised as a hash before any comparison.
    EXPECT_TRUE(updater_check_is_offered("1.0.0", "439fcbd"));
    EXPECT_FALSE(updater_check_is_offered("bfaa7cd", "bfaa7cd"));
    // An empty version is not an offer, even to a development build, which accepts other names
    // that differ from its own.
    EXPECT_FALSE(updater_check_is_offered("", "bfaa7cd"));
}

// Well formed as a SHA-256 digest: 64 lower-case hex digits. The directory tests use it as a
// usable value, and the install test as a valid digest that does not match the bundle.
const std::string kSha(64, 'a');

// The values are pasted in without escaping, so arguments must not contain quotes or backslashes.
std::string file_json(const char* target, const char* type, const std::string& sha, const char* url = "http://u/b.tgz") {
    return std::string("{\"target\":\"") + target + "\",\"url\":\"" + url + "\",\"type\":\"" + type +
           "\",\"sha256\":\"" + sha + "\"}";
}

// The changelog is derived from the version ("notes 1.2" for 1.2), which lets the directory test
// check that both texts came from the same entry. Several files are passed as one string already
// joined with commas.
std::string version_json(const char* version, const std::string& files) {
    return std::string("{\"version\":\"") + version + "\",\"changelog\":\"notes " + version + "\",\"files\":[" + files +
           "]}";
}

// The return value and the found flag answer different questions. A well-formed directory with
// nothing for this channel, target or type parses as true with found false; text that is broken or
// has the wrong shape returns false. Among versions the last usable one wins, and an unusable
// later entry does not hide an earlier good one: with 1.2 carrying an upper-case digest, 1.1 is
// picked.
TEST(UpdateDirectory, PicksTheLastUsableVersionOfTheChannelAndTarget) {
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
        const char* version; // null: nothing picked
    } cases[] = {
        {"last usable wins",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" + version_json("1.1", file_json("t21", "update_tgz", kSha)) +
             "," + version_json("1.2", file_json("t21", "update_tgz", kSha)) + "]}]}",
         true, "1.2"},
        {"other type only",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" + version_json("1.1", file_json("t21", "full_dfu", kSha)) +
             "]}]}",
         true, nullptr},
        {"other target",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" + version_json("1.1", file_json("t7", "update_tgz", kSha)) +
             "]}]}",
         true, nullptr},
        {"other channel",
         "{\"channels\":[{\"id\":\"release\",\"versions\":[" + version_json("1.1", file_json("t21", "update_tgz", kSha)) +
             "]}]}",
         true, nullptr},
        {"bad digest skipped, later version kept",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" + version_json("1.1", file_json("t21", "update_tgz", kSha)) +
             "," + version_json("1.2", file_json("t21", "update_tgz", std::string(64, 'A'))) + "]}]}",
         true, "1.1"},
        {"version without changelog skipped",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" + version_json("1.1", file_json("t21", "update_tgz", kSha)) +
             ",{\"version\":\"1.3\",\"files\":[" + file_json("t21", "update_tgz", kSha) + "]}]}]}",
         true, "1.1"},
        {"first usable file of a version",
         "{\"channels\":[{\"id\":\"development\",\"versions\":[" +
             version_json("1.4", file_json("t21", "other", kSha) + "," + file_json("t21", "update_tgz", kSha, "http://one") +
                                     "," + file_json("t21", "update_tgz", kSha, "http://two")) +
             "]}]}",
         true, "1.4"},
        {"not a directory", "[1,2]", false, nullptr},
        {"broken", "{\"channels\":[", false, nullptr},
    };
    // One metadata object serves all the cases, so a case that picks a version must overwrite the
    // texts left by an earlier one.
    UpdateMetadata* metadata = update_metadata_alloc();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that the parser has to clear it itself, also when it gives up on
        // broken text.
        bool found = true;
        // The target is passed as the number 21 and has to match "t21" in the JSON.
        EXPECT_EQ(update_directory_parse(c.text.data(), c.text.size(), "development", 21, metadata, &found), c.parsed);
        EXPECT_EQ(found, c.version != nullptr);
        if(c.version) {
            EXPECT_STREQ(kivo_string_get_cstr(metadata->version), c.version);
            EXPECT_STREQ(kivo_string_get_cstr(metadata->id), "development");
            EXPECT_EQ(std::string(kivo_string_get_cstr(metadata->changelog)), std::string("notes ") + c.version);
            EXPECT_EQ(kivo_string_get_cstr(metadata->sha256), kSha);
        }
    }
    // The table compares only version, id, changelog and digest, which are the same for both files
    // of 1.4. The URL tells them apart: within one version the first usable file wins, the
    // opposite of the order among versions.
    std::string first = "{\"channels\":[{\"id\":\"development\",\"versions\":[" +
                        version_json("1.4", file_json("t21", "update_tgz", kSha, "http://one") + "," +
                                                file_json("t21", "update_tgz", kSha, "http://two")) +
                        "]}]}";
    bool found = false;
    ASSERT_TRUE(update_directory_parse(first.data(), first.size(), "development", 21, metadata, &found));
    EXPECT_STREQ(kivo_string_get_cstr(metadata->url), "http://one");
    update_metadata_free(metadata);
}

/* ---- The service ---- */

constexpr uint32_t kDevice = 0x0A00020F; // 10.0.2.15; the host is .16, the resolver .17
const char* const kResolver = "udp://10.0.2.17:53";

// These values feed the hooks below. They are atomic because the test changes or reads them while
// the updater's own threads may be calling the hooks. No test changes g_minute, so the clock hook
// reports midnight throughout.
std::atomic<int> g_resets{0};
std::atomic<int> g_charge{80};
std::atomic<bool> g_usb{false};
std::atomic<int> g_minute{0};

// Stands in for the device reset and simply returns, so the updater carries on after applying an
// update and the test can still look at the boot mode and the card.
void count_reset() {
    g_resets++;
}
int fixed_minute() {
    return g_minute;
}
void fake_power(uint8_t* charge, bool* usb) {
    *charge = static_cast<uint8_t>(g_charge.load());
    *usb = g_usb;
}

/* The update cell's changes, as "event:action:status". */
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;
    // Progress and detail changes are dropped because their number depends on the transfer and its
    // timing. What remains is a fixed sequence that tests can compare as a whole list. The lock is
    // needed because changes can come from another thread while a test reads the list.
    static void on_change(const void* value, void* context) {
        const auto* state = static_cast<const UpdaterUpdateState*>(value);
        if(state->event == UpdaterUpdateEventActionProgress || state->event == UpdaterUpdateEventDetailChange) return;
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->seen.push_back(
            std::to_string(state->event) + ":" + std::to_string(state->action) + ":" + std::to_string(state->status));
    }
    // Copies and clears under one lock, so an event arriving meanwhile lands either in this list
    // or in the next one and is not lost.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex);
        auto out = seen;
        seen.clear();
        return out;
    }
};

// Must build the same text as on_change, with the enum values as numbers; a change to one format
// has to be made in the other.
std::string step(UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status) {
    return std::to_string(event) + ":" + std::to_string(action) + ":" + std::to_string(status);
}

class UpdaterService : public ::testing::Test {
protected:
    // Runs once for the suite. The network is started only if its record does not exist yet,
    // because an earlier suite in the same process may have started it.
    static void SetUpTestSuite() {
        if(!kivo_record_exists(RECORD_NETWORK)) network_on_system_start();
        network_set_dns_server(kResolver);
        // The static initialiser makes one directory per process. mkdtemp replaces the X
        // characters in place, which is why the pattern is a writable array and not a string
        // literal.
        static std::string state_dir = [] {
            char pattern[] = "/tmp/updater_test_XXXXXX";
            return std::string(mkdtemp(pattern));
        }();
        sim::board_config().state_dir = state_dir;
        kivo_hal_nvm_init();
    }

    void SetUp() override {
        ASSERT_NE(files_.port(), 0);
        base_ = "http://host.test:" + std::to_string(files_.port());
        // The globals and the NVM outlive a single test, so each one is put back to a known start:
        // 80 percent charge, no USB, debug off and normal boot.
        g_resets = 0;
        g_charge = 80;
        g_usb = false;
        kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, false);
        kivo_hal_nvm_set_boot_mode(KivoHalNvmBootModeNormal);
        // The hooks go in before the thread starts, so the service does not run with the real
        // reset, clock or power readings.
        updater_set_hooks_for_tests(count_reset, fixed_minute, fake_power);
        kivo_log_set_level(KivoLogLevelDebug);
        thread_ = kivo_thread_alloc_ex("UpdaterSvc", 8192, updater_srv, nullptr);
        kivo_thread_set_appid(thread_, "updater");
        kivo_thread_start(thread_);
        updater_ = static_cast<Updater*>(kivo_record_open(RECORD_UPDATER));
        sub_ = kivo_state_subscribe(updater_get_update_state(updater_), Events::on_change, &events_);
        // Drops whatever the subscription has recorded so far, so the list starts empty for the
        // test body.
        events_.take();
    }

    // The order matters. The subscription ends first because its callback points into events_; the
    // record is closed before the service is told to exit; the thread is joined before it is
    // freed. The hooks come off after the join, since a service still running could otherwise
    // reach the real reset.
    void TearDown() override {
        kivo_state_unsubscribe(sub_);
        kivo_record_close(RECORD_UPDATER);
        kivo_thread_signal(thread_, KivoSignalExit, nullptr);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
        updater_set_hooks_for_tests(nullptr, nullptr, nullptr);
        kivo_log_set_level(KivoLogLevelInfo);
        kivo_hal_nvm_set_boot_mode(KivoHalNvmBootModeNormal);
    }

    /* A bundle's source folder on the host: a stage, a firmware image and a
     * manifest naming them. */
    static void make_source(const storage_test::fs::path& folder, int version = 1, int target = 21) {
        // The defaults, version 1 and target 21, are the accepted ones; the manifest test passes
        // other values to provoke a refusal.
        host_write(folder / "stage.bin", "stage program");
        host_write(folder / "firmware.bin", "firmware");
        host_write(folder / "update.json",
                   "{\"version\":" + std::to_string(version) + ",\"target\":" + std::to_string(target) +
                       ",\"updater_stage\":\"stage.bin\",\"updater_dfu\":\"firmware.bin\",\"update_name\":\"Test\"}");
    }

    /* Our bundle builder with the build's test key: an archive or a folder. */
    static void build(const storage_test::fs::path& source, const std::string& out, bool unpacked) {
        // The paths are wrapped in single quotes for the shell, so spaces are fine but a path
        // containing a single quote would break the command.
        std::string command = std::string("python3 '") + PLUMO_SOURCE_DIR + "/tools/bundle/plumo_bundle.py' --key '" +
                              PLUMO_UPDATE_TEST_KEY + "' " + (unpacked ? "--out-dir '" : "--out '") + out + "' '" +
                              source.string() + "'";
        // A fatal assertion leaves only this function. The test is marked as failed, but the
        // caller carries on with its next line.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    /* A signed bundle in the served folder. */
    void pack(const std::string& name) {
        auto source = card_.bkp() / "source";
        make_source(source);
        build(source, files_dir_.path() + "/" + name, false);
    }

    std::string sha256_of(const std::string& path) {
        std::string command = "sha256sum '" + path + "' > '" + path + ".sum'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // sha256sum prints the digest first and the file name after it, so the first 64 characters
        // are the digest. It gives a reference value computed outside the firmware.
        return host_read(path + ".sum").substr(0, 64);
    }

    UpdaterCheckState check_state() {
        UpdaterCheckState state;
        kivo_state_get(updater_get_check_state(updater_), &state);
        return state;
    }

    storage_test::StorageService card_;
    kivo_test::BridgedNetif lan_{"WL", 1, kDevice};
    client_test::TempDir files_dir_;
    // Declared after files_dir_ because it needs that path when it is constructed. Members are
    // destroyed in reverse, so this peer goes before the folder it serves.
    HostPeer files_{peer_command({"files", files_dir_.path()})};
    HostPeer http_{peer_command({"http"})};
    std::string base_;
    KivoThread* thread_ = nullptr;
    Updater* updater_ = nullptr;
    KivoStateSub* sub_ = nullptr;
    Events events_;
};

// Each row builds and signs a bundle, then damages it, so the signature belongs to the undamaged
// state. A wrong version or target and a missing or altered stage count as an invalid manifest; an
// altered payload, a changed manifest and a bad or absent signature count as an invalid bundle
// signature. The log text separates rows that share a status.
TEST_F(UpdaterService, ManifestTableThroughPreparation) {
    using Folder = storage_test::fs::path;
    // Flips the lowest bit of the last byte, turning the final 'e' of "firmware" into 'd'. The
    // length stays the same, so a size comparison would not notice. The file must not be empty.
    auto flip_last = [](const Folder& file) {
        std::string data = host_read(file);
        data.back() = static_cast<char>(data.back() ^ 1);
        host_write(file, data);
    };
    struct Case {
        const char* name;
        int version, target;
        std::function<void(const Folder&)> damage;
        UpdaterStatus status;
        const char* log;
    } cases[] = {
        {"good", 1, 21, nullptr, UpdaterStatusOk, "Update bundle prepared for installation successfully"},
        {"version 2", 2, 21, nullptr, UpdaterStatusInstallationPrepareManifestInvalid,
         "Failed to load updater configuration: Outdated manifest version"},
        {"other target", 1, 7, nullptr, UpdaterStatusInstallationPrepareManifestInvalid,
         "Failed to load updater configuration: Target mismatch"},
        {"tampered stage", 1, 21, [&](const Folder& f) { flip_last(f / "stage.bin"); },
         UpdaterStatusInstallationPrepareManifestInvalid, "Failed to load updater configuration: Stage integrity error"},
        {"stage missing", 1, 21, [](const Folder& f) { storage_test::fs::remove(f / "stage.bin"); },
         UpdaterStatusInstallationPrepareManifestInvalid, "Failed to load updater configuration: Stage missing"},
        {"tampered payload", 1, 21, [&](const Folder& f) { flip_last(f / "firmware.bin"); },
         UpdaterStatusBundleSignatureInvalid, "Failed to load updater configuration: Payload integrity error"},
        {"bad signature", 1, 21, [&](const Folder& f) { flip_last(f / "update.json.sig"); },
         UpdaterStatusBundleSignatureInvalid, "Failed to load updater configuration: Signature invalid"},
        {"manifest changed after signing", 1, 21,
         [](const Folder& f) {
             // The replacement has the same length and leaves valid JSON, so the manifest still
             // loads and just the signature can give the change away.
             std::string text = host_read(f / "update.json");
             text.replace(text.find("Test"), 4, "Tost");
             host_write(f / "update.json", text);
         },
         UpdaterStatusBundleSignatureInvalid, "Failed to load updater configuration: Signature invalid"},
        {"unsigned", 1, 21, [](const Folder& f) { storage_test::fs::remove(f / "update.json.sig"); },
         UpdaterStatusBundleSignatureInvalid, "Failed to load updater configuration: Signature invalid"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are what a successful preparation leaves on the card. Without removing them,
        // the rows after "good" would find its files and fail the check that a refused bundle
        // leaves none.
        storage_test::fs::remove(card_.ext() / ".sys_update.txt");
        storage_test::fs::remove(card_.ext() / ".update_session.json");
        auto source = card_.bkp() / "source";
        storage_test::fs::remove_all(source);
        make_source(source, c.version, c.target);
        auto folder = card_.ext() / "bundle";
        build(source, folder.string(), true);
        if(c.damage) c.damage(folder);
        kivo_test::LogCapture log;
        ASSERT_EQ(updater_session_start(updater_), UpdaterStatusOk);
        // With true as the last argument the call waits and returns the step's own result. The
        // session is stopped in each round because a second start would answer Busy.
        EXPECT_EQ(updater_installation_prepare(updater_, "/ext/bundle/update.json", true), c.status);
        updater_session_stop(updater_);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        bool ok = c.status == UpdaterStatusOk;
        EXPECT_EQ(storage_test::fs::exists(card_.ext() / ".sys_update.txt"), ok);
        EXPECT_EQ(storage_test::fs::exists(card_.ext() / ".update_session.json"), ok);
        if(ok) {
            EXPECT_EQ(host_read(card_.ext() / ".sys_update.txt"), "/ext/bundle/update.json");
            // Only the first flag is true because the manifest names a firmware image and no other
            // payload.
            EXPECT_EQ(host_read(card_.ext() / ".update_session.json"),
                      "{\"do_update_u5_firmware\":true,\"do_update_917_firmware\":false,"
                      "\"do_update_917_radio_stack\":false,\"do_update_resources\":false}");
        }
    }
    // A manifest that is absent has its own status, apart from one that is present but refused.
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusOk);
    EXPECT_EQ(updater_installation_prepare(updater_, "/ext/none/update.json", true),
              UpdaterStatusInstallationPrepareManifestNotFound);
    updater_session_stop(updater_);
}

TEST_F(UpdaterService, SessionLockBatteryRuleAndStepEvents) {
    ASSERT_EQ(updater_session_start(updater_), UpdaterStatusOk);
    // The refused second start leaves the open session alone and adds no event: the expected list
    // below holds a single session start.
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusBusy);
    EXPECT_EQ(updater_unpack(updater_, "/ext/missing.tar", nullptr, nullptr, true), UpdaterStatusUnpackArchiveOpenFailure);
    updater_session_stop(updater_);
    // The events may arrive after the calls have returned, so the test waits for all four before
    // comparing.
    ASSERT_TRUE(wait_until([&] { std::lock_guard<std::mutex> guard(events_.mutex);
        return events_.seen.size() >= 4; }));
    // A failed step still gets its closing event, which carries the error. The session stop after
    // it reports Ok, so a step's result has to be read from its own event.
    std::vector<std::string> expected = {
        step(UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk),
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionUnpack, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionUnpack, UpdaterStatusUnpackArchiveOpenFailure),
        step(UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk),
    };
    EXPECT_EQ(events_.take(), expected);

    // One below the limit of 40. USB alone does not help, USB with the debug flag does, and
    // unplugging brings the refusal back: the rule is evaluated afresh at each session start.
    g_charge = 39;
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusBatteryLow);
    g_usb = true;
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusBatteryLow);
    kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, true);
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusOk);
    updater_session_stop(updater_);
    g_usb = false;
    EXPECT_EQ(updater_session_start(updater_), UpdaterStatusBatteryLow);
    kivo_hal_nvm_set_flag(KivoHalNvmFlagDebug, false);
}

TEST_F(UpdaterService, CheckFindsANewerVersionAndNotTheRunningOne) {
    UpdaterSettingsV1 settings;
    updater_get_settings(updater_, &settings);
    std::string url = base_ + "/directory.json";
    strncpy(settings.check_url, url.c_str(), sizeof(settings.check_url) - 1);
    ASSERT_TRUE(updater_set_settings(updater_, &settings));
    // A development build runs under its hash: the hash itself is not offered.
    std::string running = updater_get_active_version();
    // The running version goes first and 9.9.9 last, so the details read after the loop are those
    // of the offered version.
    for(const auto& [version, available] : std::vector<std::pair<std::string, bool>>{{running, false}, {"9.9.9", true}}) {
        SCOPED_TRACE(version);
        host_write(files_dir_.path() + "/directory.json",
                   "{\"channels\":[{\"id\":\"development\",\"versions\":[" +
                       version_json(version.c_str(), file_json("t21", "update_tgz", kSha, "http://x/b.tgz")) + "]}]}");
        // Ok means that the check has started; its outcome appears later in the check state.
        ASSERT_EQ(updater_check_for_update(updater_), UpdaterStatusOk);
        ASSERT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, 60000));
        EXPECT_EQ(check_state().result, available ? UpdaterCheckResultAvailable : UpdaterCheckResultNotAvailable);
        // The state still says Stop from this round. Unless it is reset, the next wait would
        // succeed at once and read the old result.
        UpdaterCheckState none = {UpdaterCheckResultNone, UpdaterCheckEventNone};
        kivo_state_set(updater_get_check_state(updater_), &none);
    }
    KivoString* version = kivo_string_alloc();
    KivoString* sha = kivo_string_alloc();
    // Null marks the details that are not wanted; only the version and the digest are filled in.
    UpdateCheckInfo info = {version, nullptr, nullptr, sha, nullptr};
    updater_get_check_info(updater_, &info);
    EXPECT_STREQ(kivo_string_get_cstr(version), "9.9.9");
    EXPECT_EQ(kivo_string_get_cstr(sha), kSha);
    kivo_string_free(version);
    kivo_string_free(sha);

    // A missing directory is a failure, retried after the same interval.
    url = base_ + "/none.json";
    // "/none.json" is five characters shorter than "/directory.json". strncpy fills the rest of
    // the range with zeros, so no tail of the old URL remains.
    strncpy(settings.check_url, url.c_str(), sizeof(settings.check_url) - 1);
    ASSERT_TRUE(updater_set_settings(updater_, &settings));
    ASSERT_EQ(updater_check_for_update(updater_), UpdaterStatusOk);
    ASSERT_TRUE(wait_until([&] { return check_state().event == UpdaterCheckEventStop; }, 60000));
    EXPECT_EQ(check_state().result, UpdaterCheckResultFailure);
}

TEST_F(UpdaterService, InstallFromUrlWithoutShaSkipsVerificationAndApplies) {
    pack("bundle.tgz");
    std::string url = base_ + "/bundle.tgz";
    // Ok only says that the install was accepted. Download, unpacking, preparation and apply then
    // run in the background, so the test waits for the reset hook and for the last event.
    ASSERT_EQ(updater_install_from_url(updater_, url.c_str(), nullptr), UpdaterStatusOk);
    ASSERT_TRUE(wait_until([&] { return g_resets == 1; }, 60000));
    ASSERT_TRUE(wait_until([&] { std::lock_guard<std::mutex> guard(events_.mutex);
        return events_.seen.size() >= 10; }));
    // Four steps with a begin and a done each, plus session start and stop, make the ten events
    // waited for. With a null digest there is no verification step between download and unpack.
    std::vector<std::string> expected = {
        step(UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk),
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionDownload, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusOk),
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionUnpack, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionUnpack, UpdaterStatusOk),
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionInstallationPrepare, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionInstallationPrepare, UpdaterStatusOk),
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionInstallationApply, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionInstallationApply, UpdaterStatusOk),
        step(UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk),
    };
    EXPECT_EQ(events_.take(), expected);
    EXPECT_EQ(kivo_hal_nvm_get_boot_mode(), KivoHalNvmBootModeUpdate);
    EXPECT_EQ(host_read(card_.ext() / ".sys_update.txt"), "/ext/update/staging/update.json");
    EXPECT_EQ(host_read(card_.ext() / "update/staging/firmware.bin"), "firmware");
}

TEST_F(UpdaterService, WrongShaStopsBeforeUnpackingAndAnAbortEndsADownload) {
    pack("bundle.tgz");
    std::string url = base_ + "/bundle.tgz";
    ASSERT_EQ(updater_install_from_url(updater_, url.c_str(), kSha.c_str()), UpdaterStatusOk);
    // Six events: session start, begin and done for the download, begin and done for the
    // verification, session stop. The wait is a fatal assertion because the entries at 4 and 5 are
    // read directly afterwards.
    ASSERT_TRUE(wait_until([&] { std::lock_guard<std::mutex> guard(events_.mutex);
        return events_.seen.size() >= 6; }, 60000));
    auto seen = events_.take();
    EXPECT_EQ(seen[4], step(UpdaterUpdateEventActionDone, UpdaterUpdateActionShaVerification, UpdaterStatusShaMismatch));
    EXPECT_EQ(seen[5], step(UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk));
    EXPECT_EQ(g_resets, 0);
    // No staging folder means that the mismatch stopped the install before anything was unpacked.
    EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "update/staging"));

    // The right digest passes.
    std::string sha = sha256_of(files_dir_.path() + "/bundle.tgz");
    ASSERT_EQ(updater_session_start(updater_), UpdaterStatusOk);
    // Download and verification both get a null path and so have to agree on the default place.
    // The session opened here stays open for the hanging download below.
    EXPECT_EQ(updater_download(updater_, url.c_str(), nullptr, true), UpdaterStatusOk);
    EXPECT_EQ(updater_verify_bundle_sha(updater_, nullptr, sha.c_str(), true), UpdaterStatusOk);

    // A download that hangs ends on an abort; the cell shows it done.
    std::string hang = "http://host.test:" + std::to_string(http_.port()) + "/hang";
    // Clears the events of the two steps above, so the next one seen is the begin of the hanging
    // download.
    events_.take();
    // With false the call returns as soon as the download is under way, which leaves this thread
    // free to abort it.
    EXPECT_EQ(updater_download(updater_, hang.c_str(), nullptr, false), UpdaterStatusOk);
    // Waits for the begin event, so that the abort meets a download that is already running.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> guard(events_.mutex);
        return !events_.seen.empty();
    }));
    updater_abort_download(updater_);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> guard(events_.mutex);
        return events_.seen.size() >= 2;
    }, 60000));
    std::vector<std::string> expected = {
        step(UpdaterUpdateEventActionBegin, UpdaterUpdateActionDownload, UpdaterStatusBusy),
        step(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusDownloadAbort),
    };
    EXPECT_EQ(events_.take(), expected);
    // The abort leaves no bundle file behind, although a complete download had succeeded earlier
    // in this same session.
    EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "update/bundle.tar"));
    // The abort ended the step, not the session: the list above has no session stop, so the test
    // closes it here.
    updater_session_stop(updater_);
}

} // namespace
