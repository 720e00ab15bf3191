/* A real Matter controller commissions the simulated device: the simulator
 * runs its co-processor's Matter node (plumo-sim --matter-node), the test
 * runs a controller from the same npm packages, and both live in a network
 * namespace of the test's own, so nothing leaves this process's loopback. */
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

// Tests Matter pairing end to end at two depths. One test drives the built-in stack through the
// control socket and the device shell. The other spawns Node.js controllers and makes them pair
// with, read and toggle the device over real Matter traffic. Commands go to a controller as JSON
// lines on its stdin and its events come back on stdout, while the same change is checked from the
// device side in the shell and the simulator log. The fixture must enter its network namespace
// before any child starts, because children inherit both the namespace and the environment set
// there.
extern char** environ;

namespace {

const std::string kNodeDir = std::string(PLUMO_SOURCE_DIR) + "/targets/host/copro/matter_node";

/* A Node.js child speaking one JSON object per line. */
class NodeChild {
public:
    // Leaves pid_ and both descriptors at -1 if the pipes cannot be made. A failed spawn is not
    // reported here either: it shows up as the first wait_line returning false.
    NodeChild(const std::string& script, const std::string& storage, const std::string& log) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the pipe ends out of other children, such as a second controller; a
        // stray copy of the write end would hide the end of input from this child. The dup2
        // actions below produce descriptors 0 and 1 without that flag.
        if(pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, kNodeDir.c_str());
        std::vector<std::string> env;
        for(char** entry = environ; *entry; entry++) env.emplace_back(*entry);
        env.push_back("MATTER_STORAGE_PATH=" + storage);
        // The pointers refer to the strings inside env, so env must be complete first: a later
        // push_back could move the strings and leave them dangling.
        std::vector<char*> envp;
        for(auto& text : env) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string path = kNodeDir + "/" + script;
        char node[] = "node";
        char* argv[] = {node, path.data(), nullptr};
        // The pid is unspecified after a failed spawn, so it is reset to keep the destructor from
        // waiting for or signalling some other process.
        if(posix_spawnp(&pid_, "node", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copies of the child's ends. Holding out[1] open would keep read
        // from ever reporting end of file once the child has gone.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }

    ~NodeChild() {
        // Closing the child's stdin is the request to finish, so it has to come before the wait,
        // which lasts up to 100 x 50 ms = 5 seconds.
        if(to_ >= 0) close(to_);
        if(pid_ > 0) {
            // It ends when its input does; only our own child is ever signalled.
            for(int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(50000);
            // Zero means still running. If the loop already reaped the child, this call returns -1
            // and nothing is killed.
            if(waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        // Closed last, so that a child still writing while it shuts down does not hit a broken
        // pipe.
        if(from_ >= 0) close(from_);
    }

    // A short write counts as a failure. The ASSERT returns from this method only, so the calling
    // test carries on to its next wait.
    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    /* Reads lines until one holds `text` (true), or the time is up or the
     * child ended. */
    bool wait_line(const std::string& text, int timeout_ms = 60000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for(;;) {
            size_t end;
            // Lines are consumed up to and including the match, and the rest stays for the next
            // call. With "a\nb\nc" pending, waiting for "a" leaves "b\nc", so waits must follow
            // the order of the events: a line that was passed over cannot match later.
            while((end = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                lines_.push_back(line);
                if(line.find(text) != std::string::npos) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if(left.count() <= 0) return false;
            pollfd fd = {from_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to give up.
            if(poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[1024];
            ssize_t n = read(from_, buffer, sizeof(buffer));
            // End of file or a read error. An unfinished last line without its newline is never
            // matched.
            if(n <= 0) return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Holds just the lines wait_line has consumed; text still in pending_ is not included.
    std::string lines() const {
        std::string all;
        for(const auto& line : lines_) all += line + "\n";
        return all;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

/* Sends a line to the matter shell and waits for `text` in what follows;
 * the session keeps only that. */
bool shell_expect(ShellSession& shell, const std::string& line, const std::string& text, int tenths = 100) {
    // Without this, an answer to an earlier command could match. The second "comm" below, for
    // example, waits for the same text as the first.
    shell.output.clear();
    shell.write(line);
    return shell.wait_for(text, tenths);
}

/* The built-in stack (no Node.js): the codes follow the simulator's
 * passcode and discriminator, and its simulated controller joins. */
TEST(MatterBuiltin, CodesFollowTheSettingsAndAControllerJoins) {
    std::string dir = make_temp_dir();
    std::string ctl = dir + "/ctl.sock";
    SimProcess sim({"--sdcard", dir + "/sd", "--ctl-socket", ctl, "--no-keys", "--wifi-join", "none",
                    "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0",
                    "--usb-shell-port", "0", "--matter-passcode", "34567890", "--matter-discriminator", "1234"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable at 127.0.0.1:", 30000)) << sim.output();
    std::smatch match;
    // The match results point into this string, so it needs a name and must outlive the use of
    // match[1] further down.
    std::string out = sim.output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:(\\d+)")));
    ASSERT_TRUE(sim.wait_for("backend ready")) << sim.output();
    CtlRun codes = run_ctl(ctl, "matter codes");
    EXPECT_EQ(codes.status, 0) << codes.out;
    // The manual code follows from the two options. Discriminator 1234 >> 8 = 4, whose upper two
    // bits give the first digit, 1, and whose lower two bits are 0. Passcode 34567890 = 2109 x
    // 16384 + 14034 gives 14034 and then 2109. The final 9 is the check digit.
    EXPECT_NE(codes.out.find("manual 11403421099\nqr MT:Y.K90Q1212MGVH7SR00"), std::string::npos) << codes.out;

    ShellSession shell(static_cast<uint16_t>(std::stoi(match[1])));
    ASSERT_TRUE(shell.connected());
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.output;
    ASSERT_TRUE(shell_expect(shell, "matter comm\r", "Ready to pair for   : 900 seconds")) << shell.output;
    EXPECT_NE(shell.output.find("Manual pairing code : 11403421099\r\nQR code payload     : MT:Y.K90Q1212MGVH7SR00"),
              std::string::npos)
        << shell.output;
    CtlRun joined = run_ctl(ctl, "matter commission");
    EXPECT_EQ(joined.status, 0) << joined.out;
    ASSERT_TRUE(sim.wait_for("Fabric count 1")) << sim.output();
    ASSERT_TRUE(shell_expect(shell, "matter fabrics\r", "device is commissioned to 1 fabrics\r\n")) << shell.output;
    EXPECT_NE(run_ctl(ctl, "matter commission").status, 0); // the window has closed
}

// Skips, rather than fails, where the machine cannot run a real controller. A skip in SetUp also
// keeps the test body from running.
class MatterController : public testing::Test {
protected:
    void SetUp() override {
        if(geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
        if(!std::filesystem::exists(kNodeDir + "/node_modules/@matter/main"))
            GTEST_SKIP() << "the Matter npm packages are not installed (scripts/bootstrap)";
        // Everything from here on, the simulator and both Matter nodes, lives
        // in this namespace; mDNS runs on its loopback.
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(system("ip link set lo up"), 0);
        // Reaches the Node.js controllers through environ, which NodeChild copies when it is
        // constructed.
        setenv("MATTER_MDNS_NETWORKINTERFACE", "lo", 1);
        dir_ = make_temp_dir(); // a fresh card and fresh Matter storage for each test
    }

    std::string dir_;
};

TEST_F(MatterController, CommissionsTheDeviceAndTheSwitchFollowsBothWays) {
    SimProcess sim({"--sdcard", dir_ + "/sd", "--ctl-socket", dir_ + "/ctl.sock", "--no-keys", "--wifi-join", "none",
                    "--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0", "--usb-http-port", "0",
                    "--usb-shell-port", "0", "--matter-node"});
    ASSERT_TRUE(sim.wait_for("[USB] device port 23 is reachable at 127.0.0.1:", 30000)) << sim.output();
    std::smatch match;
    std::string out = sim.output();
    ASSERT_TRUE(std::regex_search(out, match, std::regex("\\[USB\\] device port 23 is reachable at 127\\.0\\.0\\.1:(\\d+)")));
    // Taken out now because match is reused for the pairing code below.
    uint16_t port = static_cast<uint16_t>(std::stoi(match[1]));
    ASSERT_TRUE(sim.wait_for("[917] in sync")) << sim.output();
    ASSERT_TRUE(sim.wait_for("Matter: node running", 60000)) << sim.output();

    ShellSession shell(port);
    ASSERT_TRUE(shell.connected());
    ASSERT_TRUE(shell.wait_for(">: ")) << shell.output;
    ASSERT_TRUE(shell_expect(shell, "matter\r", "matter>: ")) << shell.output;
    ASSERT_TRUE(shell_expect(shell, "comm\r", "Ready to pair for   : 900 seconds")) << shell.output;
    std::regex code("Manual pairing code : (\\d{11})\r\n");
    ASSERT_TRUE(std::regex_search(shell.output, match, code)) << shell.output;
    // Copied, since the match points into shell.output, which the next shell_expect clears. The
    // pattern admits digits only, so the code can go into the JSON unescaped.
    std::string manual = match[1];
    EXPECT_EQ(manual, "34970112332");

    NodeChild controller("controller.mjs", dir_ + "/controller", dir_ + "/controller.log");
    ASSERT_TRUE(controller.wait_line("\"ready\"")) << controller.lines();
    controller.send("{\"cmd\":\"commission\",\"code\":\"" + manual + "\"}");
    ASSERT_TRUE(controller.wait_line("\"commissioned\"")) << controller.lines();
    ASSERT_TRUE(shell.wait_for("Commissioning status: complete", 300)) << shell.output;
    controller.send("{\"cmd\":\"read\"}");
    ASSERT_TRUE(controller.wait_line("\"state\"")) << controller.lines();
    // The wait matched any state event, so the value is checked here. Starting from off is what
    // makes the later "switch on" a visible change.
    EXPECT_NE(controller.lines().find("{\"event\":\"state\",\"on\":false}"), std::string::npos) << controller.lines();

    // The device turns the switch on: the controller sees it.
    ASSERT_TRUE(shell_expect(shell, "switch on\r", "matter>: ")) << shell.output;
    ASSERT_TRUE(controller.wait_line("{\"event\":\"onoff\",\"on\":true}")) << controller.lines();

    // The controller toggles it: the firmware publishes the change.
    shell.output.clear();
    controller.send("{\"cmd\":\"toggle\"}");
    ASSERT_TRUE(controller.wait_line("\"done\"")) << controller.lines();
    ASSERT_TRUE(shell.wait_for("Switch: \033[31mOFF\033[0m")) << shell.output;
    // (The first is the co-processor's report at start.)
    EXPECT_TRUE(sim.wait_for_count("Switch turned off by the co-processor", 2)) << sim.output();

    ASSERT_TRUE(shell_expect(shell, "fabrics\r", "device is commissioned to 1 fabrics\r\n")) << shell.output;

    // A second controller joins through a new window, with the same code.
    ASSERT_TRUE(shell_expect(shell, "comm\r", "Ready to pair for   : 900 seconds")) << shell.output;
    // Separate storage gives this controller an identity of its own while the first is still
    // running, hence a second fabric and not a repeat of the first.
    NodeChild second("controller.mjs", dir_ + "/controller2", dir_ + "/controller2.log");
    ASSERT_TRUE(second.wait_line("\"ready\"")) << second.lines();
    second.send("{\"cmd\":\"commission\",\"code\":\"" + manual + "\"}");
    ASSERT_TRUE(second.wait_line("\"commissioned\"")) << second.lines();
    ASSERT_TRUE(sim.wait_for("Fabric count 2")) << sim.output();
    ASSERT_TRUE(shell_expect(shell, "fabrics\r", "device is commissioned to 2 fabrics\r\n")) << shell.output;

    ASSERT_TRUE(shell_expect(shell, "reset\r", "Done. Please do a manual hardware reset of both chips."))
        << shell.output;
    // Two matches are required because a zero count is expected in the log from before the
    // pairing; a single one would not show that the reset took effect.
    ASSERT_TRUE(sim.wait_for_count("Fabric count 0", 2)) << sim.output();
    ASSERT_TRUE(shell_expect(shell, "fabrics\r", "device is not commissioned to any fabric")) << shell.output;
    // Two exits, because the session went one level down into the matter prompt.
    shell.write("exit\r");
    shell.write("exit\r");
}

} // namespace
