// FW update settings over a stand-in updater whose two cells the test sets.
#include "settings_fixture.h"

#include <fw_update.h>
#include <settings_menu.h>

using namespace settings_test;

class FwUpdateTest : public SettingsWorld {
protected:
    // Returns a copy made under the lock, so the expectations compare a stable list while other
    // threads may still append to updater_calls.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.updater_calls;
    }
    // Called just before a step whose calls are to be checked, so that the next full comparison
    // sees that step alone and not, for example, the "check" made on opening.
    void clear_calls() {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.updater_calls.clear();
    }
    /* The updater's cells call from its thread; the screen shows it once the application refreshed. */
    void settled() {
        settle();
    }
};

// set_wifi is not called here, and the empty call list proves that opening the screen in this
// state does not even ask for a check.
TEST_F(FwUpdateTest, WithoutWifiSaysSoAndChecksNothing) {
    start("fw_update", fw_update_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "No WiFi connection"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Current version: 1.4.2"));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "See back screen"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " FW UPDATE "));
    EXPECT_TRUE(golden("fw_update_no_wifi_front", *front));
    EXPECT_TRUE(golden("fw_update_no_wifi_back", *back));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{{"settings_menu", "fw_update"}}));
}

TEST_F(FwUpdateTest, OkBeforeANewVersionOnlyResetsTheProgress) {
    set_wifi(WifiStateConnected, "HomeNet");
    start("fw_update", fw_update_entry);
    EXPECT_EQ(calls(), (std::vector<std::string>{"check"}));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Checking for update..."));
    set_check(UpdaterCheckResultNotAvailable);
    settled();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "No new version"));
    // The list is not cleared after opening, so a session or download started by this key would
    // show up as a second entry after "check".
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_EQ(calls(), (std::vector<std::string>{"check"}));
    set_check(UpdaterCheckResultFailure);
    settled();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Error checking update"));
}

// Walks one whole update: the check result enables OK, OK opens a session and then starts the
// download, and the download's Done event runs the remaining steps.
TEST_F(FwUpdateTest, DownloadsVerifiesAndInstallsTheNewVersion) {
    set_wifi(WifiStateConnected, "HomeNet");
    // A check that ended before the screen opened shows at once.
    set_check(UpdaterCheckResultAvailable);
    start("fw_update", fw_update_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "New version, press OK to update"));
    EXPECT_TRUE(golden("fw_update_available_back", *back));
    clear_calls();
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_EQ(calls(), (std::vector<std::string>{"session_start", "download http://updates.test/bundle.tar /ext/update/bundle.tar"}));

    // Speed is divided by 1024, so 2048 gives 2.00 kB/s, and percent is received of total: 1024 of
    // 4096 is 25%. The unit does not follow the received count alone: 2048 of 2048 stays in bytes,
    // while 1024 of 4096 reads 1kB. The last row has a total of zero, which must still give a
    // text.
    const struct {
        uint32_t total, received;
        int32_t speed;
        const char* text;
        const char* percent;
    } progress[] = {
        {1000, 500, 2048, "    2.00 kB/s, 500B/1000B", "50%"},
        {2048, 2048, 1024, "    1.00 kB/s, 2048B/2048B", "100%"},
        {4096, 1024, 3072, "    3.00 kB/s, 1kB/4kB", "25%"},
        {0, 0, 0, "    0.00 kB/s, 0B/0B", "0%"},
    };
    for(const auto& p : progress) {
        SCOPED_TRACE(p.text);
        set_update(UpdaterUpdateEventActionProgress, UpdaterUpdateActionDownload, UpdaterStatusOk, p.total, p.received, p.speed);
        settled();
        EXPECT_TRUE(shows(GuiDisplayIdBack, p.text));
        // Both sides are booleans: the front screen must show the percent and the caption for the
        // first three rows and neither for the zero row. The std::string makes this a comparison
        // of text, not of pointers.
        EXPECT_EQ(shows(GuiDisplayIdFront, p.percent), std::string(p.percent) != "0%");
        EXPECT_EQ(shows(GuiDisplayIdFront, "Downloading"), std::string(p.percent) != "0%");
        if(p.total == 4096) {
            EXPECT_TRUE(golden("fw_update_downloading_front", *front));
            EXPECT_TRUE(golden("fw_update_downloading_back", *back));
        }
    }
    // The counts are zero here, so the text on screen can only come from the detail string.
    set_update(UpdaterUpdateEventDetailChange, UpdaterUpdateActionDownload, UpdaterStatusOk, 0, 0, 0, "Resuming");
    settled();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Resuming"));

    clear_calls();
    // This single event sets off the whole chain. Comparing the complete list also fixes its
    // order: verify comes before unpack, and apply is last.
    set_update(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusOk);
    settled();
    EXPECT_EQ(calls(), (std::vector<std::string>{"verify /ext/update/bundle.tar ab12 wait",
                                                 "unpack /ext/update/bundle.tar /ext/update/staging wait",
                                                 "prepare /ext/update/staging/update.json wait", "apply"}));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Installing..."));
    // Leaving stops the session this screen opened.
    clear_calls();
    EXPECT_TRUE(ends());
    EXPECT_EQ(calls(), (std::vector<std::string>{"session_stop"}));
}

TEST_F(FwUpdateTest, FailuresBecomeTexts) {
    set_wifi(WifiStateConnected, "HomeNet");
    set_check(UpdaterCheckResultAvailable);
    // Set before OK is pressed, because the key is what asks for the session; the refusal must
    // become a text on the screen.
    services.session_answer = UpdaterStatusBusy;
    start("fw_update", fw_update_entry);
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Update failed: Operation already in progress"));
    EXPECT_TRUE(golden("fw_update_failed_back", *back));

    services.session_answer = UpdaterStatusOk;
    // Start works like OK here and tries again after the refusal. The run has to be started by a
    // key, since a Done event alone starts nothing on a freshly opened screen.
    EXPECT_TRUE(key(InputKeyStart));
    set_update(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure);
    settled();
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, "Download failed: "));

    services.verify_answer = UpdaterStatusShaMismatch;
    // No key is pressed after the failed download, yet this Done event still reaches verification,
    // whose answer is now a mismatch.
    set_update(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusOk);
    settled();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Error: sha256 mismatch"));
    // The list was never cleared, so this covers the whole test: a bundle that fails verification
    // is not unpacked.
    for(const std::string& c : calls()) EXPECT_EQ(c.find("unpack"), std::string::npos) << c;
}

/* The update cell repeats its last state to a new subscriber: a download that
 * finished in an earlier session must not verify and install anything. */
TEST_F(FwUpdateTest, AnEarlierFinishedDownloadStartsNothing) {
    set_wifi(WifiStateConnected, "HomeNet");
    set_check(UpdaterCheckResultAvailable);
    set_update(UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusOk);
    // The finished download is published before this call, so the screen meets it as old state
    // when it subscribes. Only "check" may follow.
    start("fw_update", fw_update_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "New version, press OK to update"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"check"}));
}
