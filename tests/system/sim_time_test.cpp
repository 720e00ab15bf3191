/* Time on a running simulator: a fresh one sets its clock from the
 * simulated LAN's time server within its (shortened) boot delay; the shell
 * sets a time zone and shows local time; a clock moved by plumo-ctl is
 * corrected by the next synchronisation, which new settings start at once. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>

namespace {

/* The host's time in Berlin as the shell writes it, and its instant. */
time_t parse_local(const std::string& text, long* offset_s) {
    std::smatch m;
    if(!std::regex_match(text, m, std::regex("(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)([+-])(\\d\\d):(\\d\\d)"))) {
        return 0;
    }
    struct tm t = {};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    *offset_s = (m[7] == "-" ? -1 : 1) * (std::stol(m[8]) * 3600 + std::stol(m[9]) * 60);
    return timegm(&t) - *offset_s;
}

class SimTime : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        socket_ = dir_ + "/ctl.sock";
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{
            "--sdcard", dir_ + "/sd", "--ctl-socket", socket_, "--no-keys", "--no-test-screen", "--sntp-boot-delay", "2"});
        ASSERT_TRUE(sim_->wait_for("[USB] device port 23 is reachable at")) << sim_->output();
        std::smatch match;
        std::string out = sim_->output();
        ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:(\\d+)")));
        shell_port_ = static_cast<uint16_t>(std::stoi(match[1]));
    }

    std::string run(ShellSession& shell, const std::string& line) {
        shell.output.clear();
        shell.write(line + "\r");
        if(!shell.wait_for(prompt)) return "<no prompt> " + shell.output;
        std::string out = shell.output;
        std::string echo = line + "\r\n";
        if(out.compare(0, echo.size(), echo) == 0) out.erase(0, echo.size());
        return out.substr(0, out.size() - std::string(prompt).size());
    }

    static constexpr const char* prompt = "\r\n>: ";
    std::string dir_, socket_;
    std::unique_ptr<SimProcess> sim_;
    uint16_t shell_port_ = 0;
};

TEST_F(SimTime, BootSetsTheClockAndTheShellShowsLocalTimeAfterACorrection) {
    // The first synchronisation, from the simulated LAN's time server.
    ASSERT_TRUE(sim_->wait_for("RTC time adjusted by ", 60000)) << sim_->output();
    EXPECT_NE(run_ctl(socket_, "time").out.find("answered: 1\n"), std::string::npos);

    ShellSession shell(shell_port_);
    ASSERT_TRUE(shell.connected());
    ASSERT_TRUE(shell.wait_for(prompt)) << shell.output;

    // The device's clock moved an hour back: visibly wrong.
    ASSERT_EQ(run_ctl(socket_, "time rtc -3600").status, 0);
    long offset = 0;
    time_t shown = parse_local(run(shell, "date"), &offset);
    EXPECT_NEAR(static_cast<double>(std::time(nullptr) - shown), 3600.0, 5.0);

    // New settings synchronise at once: the clock is right again, in Berlin's time.
    EXPECT_EQ(run(shell, "timezone Europe/Berlin"), "Timezone set OK, new timezone: Europe/Berlin");
    ASSERT_TRUE(sim_->wait_for_count("RTC time adjusted by ", 2, 30000)) << sim_->output();
    EXPECT_TRUE(std::regex_search(sim_->output(), std::regex("RTC time adjusted by \\+(3599|3600)\\.\\d{3} seconds")))
        << sim_->output();
    std::string date = run(shell, "date");
    shown = parse_local(date, &offset);
    EXPECT_NEAR(static_cast<double>(std::time(nullptr) - shown), 0.0, 5.0) << date;
    EXPECT_TRUE(offset == 3600 || offset == 7200) << date;
    EXPECT_EQ(run(shell, "timezone"), "Europe/Berlin");
}

} // namespace
