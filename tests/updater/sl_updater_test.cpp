/* The co-processor update over its boot loader: SlUpdater's dialogue and
 * Kermit sender against the simulator's boot loader on a line that carries
 * bytes only while both ends use the same rate. */
#include "storage_test_env.h"

#include <copro_bootloader.h>
#include <kivo_test.h>
#include <sl_updater/sl_rps.h>
#include <sl_updater/sl_updater.h>

#include <cli_command.h>
#include <updater.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Line {
    copro::Bootloader loader;
    SlUpdater* updater = nullptr;
    uint32_t local_rate = 0;
    std::string sent; // every byte our side sent, at any rate
    std::vector<uint32_t> rates;

    explicit Line(const std::string& dir)
        : loader([this](const std::string& bytes) { to_updater(bytes); }, dir) {}

    void to_updater(const std::string& bytes) {
        if(loader.baud_rate() != local_rate) return; // garbage at the wrong rate
        sl_updater_port_receive(updater, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    static bool open(SlUpdater* updater, uint32_t rate, void* context) {
        auto* self = static_cast<Line*>(context);
        self->updater = updater;
        self->local_rate = rate;
        return true;
    }
    static void close(void*) {}
    static void set_baud_rate(uint32_t rate, void* context) {
        auto* self = static_cast<Line*>(context);
        self->local_rate = rate;
        self->rates.push_back(rate);
    }
    static uint32_t auto_baud(uint32_t, void* context) {
        auto* self = static_cast<Line*>(context);
        return self->loader.baud_rate() == self->local_rate ? self->local_rate : 0;
    }
    static size_t send(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Line*>(context);
        self->sent.append(reinterpret_cast<const char*>(data), size);
        if(self->loader.baud_rate() == self->local_rate) self->loader.receive(data, size);
        return size;
    }
    static void reset(bool bootloader, void* context) {
        if(bootloader) static_cast<Line*>(context)->loader.start();
    }
    SlUpdaterPort port() { return {open, close, set_baud_rate, auto_baud, send, reset, this}; }
};

/* An RPS image with version fields and every byte value in its body. */
std::string rps_image(size_t size) {
    std::string image(size, '\0');
    image.replace(0, 3, copro::Bootloader::kRpsMagic);
    image[12] = 5, image[13] = 3, image[14] = 12, image[15] = 2;
    image[44] = 0, image[45] = 7, image[46] = 0x11, image[47] = 0x17;
    for(size_t i = 48; i < size; i++) image[i] = static_cast<char>(i * 131);
    return image;
}

class SlUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        updater_ = sl_updater_alloc();
        line_.updater = updater_;
        SlUpdaterPort port = line_.port();
        sl_updater_set_port(updater_, &port);
        sl_updater_set_progress_callback(updater_, on_progress, this);
    }
    void TearDown() override { sl_updater_free(updater_); }

    static void on_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
        auto* self = static_cast<SlUpdaterTest*>(context);
        self->last_percent_[phase] = percent;
    }

    storage_test::StorageService card_;
    Line line_{card_.bkp().string()};
    SlUpdater* updater_ = nullptr;
    int last_percent_[2] = {-1, -1};
};

TEST_F(SlUpdaterTest, ApplicationImageAtTheFastestRate) {
    std::string image = rps_image(30000);
    storage_test::host_write(card_.ext() / "app.rps", image);
    bool ok = false;
    kivo_test::LogCapture log;
    kivo_test::run_in_thread([&] {
        ok = sl_updater_run(updater_, "/ext/app.rps", false, 15, 0);
        return 0;
    }, "SlUpdaterTest", 16384);
    EXPECT_TRUE(ok);
    EXPECT_EQ(storage_test::host_read(line_.loader.image_path(false)), image);
    EXPECT_EQ(line_.rates, std::vector<uint32_t>{921600});
    EXPECT_EQ(last_percent_[SL_UPDATER_PROGRESS_PHASE_UPLOADING], 100);
    EXPECT_EQ(last_percent_[SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL], 0);
    // The menu walk: a zero, the leader, baud menu, rate "4", the new leader, image type "4", slot "1".
    EXPECT_EQ(line_.sent.substr(0, 7), std::string("\0Ub4U41", 7));
    // The menu that follows the result is not for the finished run.
    EXPECT_EQ(log.text().find("Invalid state"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Stopping event loop"), log.text().rfind("Stopping event loop")) << log.text();
}

TEST_F(SlUpdaterTest, RadioImageWithBaudChoiceTwoAndItsVersionAfterwards) {
    std::string image = rps_image(9000);
    storage_test::host_write(card_.ext() / "nwp.rps", image);
    bool ok = false;
    kivo_test::run_in_thread([&] {
        ok = sl_updater_run(updater_, "/ext/nwp.rps", true, 30, 2);
        return 0;
    }, "SlUpdaterTest", 16384);
    EXPECT_TRUE(ok);
    EXPECT_EQ(line_.sent.substr(0, 7), std::string("\0Ub2UB0", 7));
    EXPECT_EQ(line_.rates, std::vector<uint32_t>{230400});
    EXPECT_EQ(line_.loader.baud_rate(), 230400u);
    EXPECT_EQ(line_.loader.installed_radio_version(), "1711.2.12.3.0.7.5");
}

TEST_F(SlUpdaterTest, ProbeReadsTheVersionLineAndAMissingFileFails) {
    char version[128] = {};
    bool ok = false;
    kivo_test::run_in_thread([&] {
        ok = sl_update_probe(updater_, 0, version, sizeof(version));
        return 0;
    }, "SlUpdaterTest", 16384);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(version, "BootLoader Version 1.0.4 (simulated)");
    kivo_test::LogCapture log;
    EXPECT_FALSE(sl_updater_run(updater_, "/ext/none.rps", false, 15, 0));
    EXPECT_NE(log.text().find("Failed to open firmware file"), std::string::npos);
}

TEST_F(SlUpdaterTest, ImageTheBootLoaderRefusesFailsTheRun) {
    storage_test::host_write(card_.ext() / "bad.rps", std::string(5000, 'x'));
    bool ok = true;
    kivo_test::run_in_thread([&] {
        ok = sl_updater_run(updater_, "/ext/bad.rps", false, 15, 1);
        return 0;
    }, "SlUpdaterTest", 16384);
    EXPECT_FALSE(ok);
    EXPECT_EQ(line_.loader.installs(), 0);
}

} // namespace

namespace {

/* The command: three tries at 921 600, 460 800 and 230 400 baud; here the
 * line only opens for the third. */
TEST(UpdateCommand917, RetriesAtSlowerRatesAndReportsTheOutcome) {
    storage_test::StorageService card;
    std::string image = rps_image(12000);
    storage_test::host_write(card.ext() / "app.rps", image);
    Line line(card.bkp().string());
    static int opens = 0;
    opens = 0;
    SlUpdaterPort port = line.port();
    port.open = [](SlUpdater* updater, uint32_t rate, void* context) {
        if(++opens < 3) return false;
        return Line::open(updater, rate, context);
    };
    sl_updater_set_default_port(&port);
    std::string out;
    kivo_test::run_in_thread([&] {
        out = kivo_test::run_cli_command(update_cli_command, "917 /ext/app.rps");
        return 0;
    }, "Cmd917", 16384);
    sl_updater_set_default_port(nullptr);
    EXPECT_EQ(opens, 3);
    EXPECT_NE(out.find("Update in progress\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Update failed, retrying (1/2)\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Update failed, retrying (2/2)\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Uploading: 100%\r"), std::string::npos) << out;
    EXPECT_NE(out.find("\nUpload complete. Awaiting installation..."), std::string::npos) << out;
    EXPECT_NE(out.find("Update succeeded"), std::string::npos) << out;
    // The third try asks for rate choice "2".
    EXPECT_EQ(line.sent.substr(0, 4), std::string("\0Ub2", 4));
    EXPECT_EQ(line.rates, std::vector<uint32_t>{230400});
    EXPECT_EQ(storage_test::host_read(line.loader.image_path(false)), image);
}

} // namespace
