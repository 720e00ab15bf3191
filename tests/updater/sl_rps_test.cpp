/* Radio firmware versions: an RPS file's fields and their text, and the
 * running version read from the co-processor's "device_info" answer. */
#include "storage_test_env.h"

#include <kivo_test.h>
#include <pipe.h>
#include <sl_updater/sl_rps.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SlRps, VersionFieldsOfAnRpsFileAndTheirText) {
    storage_test::StorageService card;
    std::string rps(64, '\0');
    // build, security, minor, major at 12; patch, customer, rom, chip at 44
    rps[12] = 5, rps[13] = 3, rps[14] = 12, rps[15] = 2;
    rps[44] = 0, rps[45] = 7, rps[46] = 0x11, rps[47] = 0x17;
    storage_test::host_write(card.ext() / "radio.rps", rps);
    storage_test::host_write(card.ext() / "short.rps", std::string(20, '\0'));
    Storage* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    UpdaterRpsFwVersion fw;
    UpdaterRpsExtFwVersion ext;
    ASSERT_TRUE(storage_file_open(file, "/ext/radio.rps", FSAM_READ, FSOM_OPEN_EXISTING));
    ASSERT_TRUE(updater_rps_read_version(file, &fw, &ext));
    storage_file_close(file);
    SlRpsNwpVersion version = sl_rps_nwp_version(&fw, &ext);
    KivoString* text = kivo_string_alloc();
    sl_rps_format_nwp_version(text, &version);
    // chip, rom, major, minor, security, patch, customer, build
    EXPECT_STREQ(kivo_string_get_cstr(text), "1711.2.12.3.0.7.5");
    ASSERT_TRUE(storage_file_open(file, "/ext/short.rps", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_FALSE(updater_rps_read_version(file, &fw, &ext));
    storage_file_close(file);
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);
    kivo_string_free(text);
}

TEST(SlRps, RunningVersionFromTheDeviceInfoAnswer) {
    struct Case {
        std::string answer;
        const char* version;
    } cases[] = {
        {"firmware_version : 3.1\r\nsl_nwp_firmware  : 1711.2.12.1.3.0.5\r\nchip : x\r\n", "1711.2.12.1.3.0.5"},
        {"sl_nwp_firmware: 1.2\n", "1.2"},
        {"firmware_version : 3.1\r\n", ""},
        {"sl_nwp_firmware  : \r\n", ""},
        {"ssl_nwp_firmwar sl_nwp_firmware : 9\r", "9"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        PipeSideBundle bundle = pipe_alloc(128, 1);
        KivoString* version = kivo_string_alloc();
        kivo_test::run_in_thread([&] {
            // The answer is longer than nothing but fits the pipe; the end breaks it.
            pipe_send(bundle.alices_side, c.answer.data(), c.answer.size());
            pipe_free(bundle.alices_side);
            nwp_version_scan(bundle.bobs_side, version);
            return 0;
        });
        EXPECT_STREQ(kivo_string_get_cstr(version), c.version);
        pipe_free(bundle.bobs_side);
        kivo_string_free(version);
    }
    // Without the co-processor's console bridge nothing is known, so the radio image is installed.
    KivoString* version = kivo_string_alloc();
    EXPECT_FALSE(nwp_get_active_version(version));
    EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/none.rps"));
    kivo_string_free(version);
}

} // namespace
