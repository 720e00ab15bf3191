/*
 * Starts the simulator under different boot conditions and judges it by its log and by the files
 * in its card directory. Boot state is planted as a .retained file in that directory, so it has to
 * be written before the SimProcess is constructed. Checks that a line is absent come after a wait
 * for a later milestone or a fixed pause; without it they would pass merely because nothing had
 * been printed yet.
 */
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>

namespace {

// Lays the record out as six 32-bit words, 24 bytes in host byte order, with the magic first and
// the boot mode fourth, at byte 12. The stream closes on return, so the file is complete before a
// simulator starts.
void write_retained(const std::string& dir, uint32_t boot_mode, uint32_t flags, uint32_t magic = 0xB00B0005U) {
    uint32_t words[6] = {magic, 1, flags, boot_mode, 0, 0};
    std::ofstream out(dir + "/.retained", std::ios::binary);
    out.write(reinterpret_cast<const char*>(words), sizeof(words));
}

} // namespace

TEST(SimBoot, PrintsBannerAndStartsServices) {
    std::string dir = make_temp_dir();
    SimProcess sim({"--sdcard", dir});
    ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
    const std::string& out = sim.output();
    EXPECT_TRUE(std::regex_search(out, std::regex("\tFirmware version:\t\\S+\r\n\tBuild date:\t\t\\d{4}-\\d{2}-\\d{2}\r\n")))
        << out;
    EXPECT_NE(out.find("[I][Orvan] \033[0mBoot mode 0\r\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[SvcStartup\\] \033\\[0mStarting \\d+ services\r\n")));
    // A missing text gives npos, the largest size_t, so this also fails when the boot mode line is
    // absent.
    EXPECT_LT(out.find("Boot mode 0"), out.find("Startup complete"));
    // The loader service runs the system start hooks.
    EXPECT_TRUE(sim.wait_for("system start hooks")) << sim.output();
    EXPECT_TRUE(std::regex_search(
        sim.output(), std::regex("\\[I\\]\\[Loader\\] \033\\[0mExecuting \\d+ system start hooks\r\n")));
}

TEST(SimBoot, UpdateBootModeIsClearedBeforeTheUpdateStepAndResets) {
    std::string dir = make_temp_dir();
    write_retained(dir, 1, 0);
    SimProcess sim({"--sdcard", dir});
    // The update path runs without the scheduler, clears the mode, and the
    // reset boots normally.
    ASSERT_TRUE(sim.wait_for("[UpdateBoot] \033[0mNo pointer file")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
    EXPECT_NE(sim.output().find("Boot mode 0"), std::string::npos);
    // The whole log is searched, so the pass that took the update step must not have printed its
    // mode either.
    EXPECT_EQ(sim.output().find("Boot mode 1"), std::string::npos);
}

TEST(SimBoot, DamagedRetainedRecordIsCleared) {
    std::string dir = make_temp_dir();
    // A wrong magic: the Update mode in it must not be obeyed.
    write_retained(dir, 1, 0, 0xDEADBEEF);
    SimProcess sim({"--sdcard", dir});
    ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
    EXPECT_NE(sim.output().find("Boot mode 0"), std::string::npos);
    EXPECT_EQ(sim.output().find("[UpdateBoot] \033[0mNo pointer file"), std::string::npos);
}

TEST(SimBoot, HelpListsOptions) {
    SimProcess sim({"--help"});
    sim.wait_for("--halt-on-crash", 10000);
    EXPECT_NE(sim.output().find("--sdcard DIR"), std::string::npos);
}

TEST(SimBoot, WatchdogResetsACrashedDeviceUnlessHalted) {
    std::string dir = make_temp_dir();
    {
        // Late enough that a loaded machine has finished the first start-up.
        SimProcess sim({"--sdcard", dir, "--inject-crash", "1500"});
        ASSERT_TRUE(sim.wait_for("[CRASH][main] Injected crash")) << sim.output();
        ASSERT_TRUE(sim.wait_for("System halted. Connect debugger for more info")) << sim.output();
        // The watchdog resets the board: the firmware boots again.
        EXPECT_TRUE(sim.wait_for_count("Startup complete", 2)) << sim.output();
        // Searching from the halt onwards shows that the crash is not injected again after the
        // reset.
        EXPECT_EQ(sim.output().find("Injected crash", sim.output().find("System halted")), std::string::npos);
    }
    SimProcess halted({"--sdcard", dir, "--halt-on-crash", "--inject-crash", "300"});
    ASSERT_TRUE(halted.wait_for("System halted")) << halted.output();
    // The crash may come before or after the first start-up completes, so only text after the halt
    // counts.
    size_t crash = halted.output().find("System halted");
    // This text is not expected; the wait uses up its timeout so that a reset would have time to
    // show.
    halted.wait_for("never printed", 1500);
    EXPECT_EQ(halted.output().find("Startup complete", crash), std::string::npos) << halted.output();
}

TEST(SimBoot, FreshCardGetsTheDefaultContentAndKeepsChangesUntilAskedToRewrite) {
    std::string dir = make_temp_dir();
    const std::string card_file = dir + "/ext/apps_assets/gui/images/test_card_72x16.bin";
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        // The inner scopes end one simulator before the file is read or altered and the next
        // starts on the same directory.
        SimProcess sim({"--sdcard", dir, "--no-keys"});
        ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
        EXPECT_NE(sim.output().find("default content written"), std::string::npos);
    }
    std::string original = read(card_file);
    // The image is 12 bytes plus three for each of 72 x 16 pixels, 3468 in all; a missing file
    // reads as empty and stops the test here.
    ASSERT_EQ(original.size(), 12u + 72 * 16 * 3);
    { std::ofstream(card_file, std::ios::binary | std::ios::trunc) << "mine"; }
    {
        SimProcess sim({"--sdcard", dir, "--no-keys"});
        ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
    }
    EXPECT_EQ(read(card_file), "mine");  // a card that has files is left alone
    {
        SimProcess sim({"--sdcard", dir, "--no-keys", "--write-defaults"});
        ASSERT_TRUE(sim.wait_for("Startup complete")) << sim.output();
    }
    EXPECT_EQ(read(card_file), original);
}
