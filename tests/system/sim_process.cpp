/*
 * Starts the child with its standard output and error on one pipe and gathers what it prints in
 * output_. Nothing reads the pipe between waits, so output() is only as fresh as the last wait.
 * Both waits search the whole buffer from the start, so text printed before the call counts too.
 * stop() kills and reaps the child, and the destructor relies on it.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

SimProcess::SimProcess(std::vector<std::string> args) {
    int pipe_fds[2];
    if(pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if(pid_ == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        std::string path = PLUMO_SIM_PATH;
        argv.push_back(path.data());
        for(auto& arg : args) argv.push_back(arg.data());
        // Tests never take fixed host ports or socket paths: unless a test names
        // its own, the forwards go to free ports and the control socket into a
        // folder of this process.
        static std::string ctl_dir = make_temp_dir();
        std::vector<std::string> defaults = {"--wifi-http-port", "0", "--wifi-shell-port", "0", "--wifi-echo-port", "0",
                                             "--usb-http-port",  "0", "--usb-shell-port",  "0",
                                             "--ble-phone-port", "0",
                                             "--ctl-socket",     ctl_dir + "/ctl.sock"};
        static std::vector<std::string> added;
        added.clear();
        for(size_t i = 0; i + 1 < defaults.size(); i += 2) {
            bool given = false;
            // Both spellings count as given: "--ctl-socket x" and "--ctl-socket=x" each keep the
            // default out.
            for(const auto& arg : args) given = given || arg == defaults[i] || arg.rfind(defaults[i] + "=", 0) == 0;
            if(!given) {
                added.push_back(defaults[i]);
                added.push_back(defaults[i + 1]);
            }
        }
        // Pointers are taken only once added is complete, as a growing vector can move its
        // strings.
        for(auto& arg : added) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. exit() would run the inherited atexit handler and delete
        // the parent's temporary folders.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the child's output.
    close(pipe_fds[1]);
    fd_ = pipe_fds[0];
}

SimProcess::~SimProcess() {
    stop();
}

bool SimProcess::read_some(int timeout_ms) {
    pollfd pfd = {fd_, POLLIN, 0};
    // A timeout is no end of output, so the caller's loop goes on until its own deadline.
    if(poll(&pfd, 1, timeout_ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    if(n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

bool SimProcess::wait_for(const std::string& text, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(output_.find(text) == std::string::npos) {
        if(std::chrono::steady_clock::now() > until) return false;
        if(!read_some(50)) return output_.find(text) != std::string::npos;
    }
    return true;
}

bool SimProcess::wait_for_count(const std::string& text, size_t count, int timeout_ms) {
    auto occurrences = [&] {
        size_t n = 0;
        // Steps by one character, so overlapping matches count: "aa" occurs twice in "aaa".
        for(size_t pos = output_.find(text); pos != std::string::npos; pos = output_.find(text, pos + 1)) n++;
        return n;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while(occurrences() < count) {
        if(std::chrono::steady_clock::now() > until) return false;
        if(!read_some(50)) return occurrences() >= count;
    }
    return true;
}

int SimProcess::stop() {
    int status = 0;
    if(pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        // Makes a second stop(), as from the destructor, skip the kill and return 0.
        pid_ = -1;
    }
    if(fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    return status;
}

namespace {
std::vector<std::string> g_temp_dirs;
void remove_temp_dirs() {
    for(auto& dir : g_temp_dirs) std::filesystem::remove_all(dir);
}
} // namespace

std::string make_temp_dir() {
    char templ[] = "/tmp/plumo-sim-test-XXXXXX";
    char* dir = mkdtemp(templ);
    if(!dir) return "";
    // Registered with the first folder only, so the removal runs once for the whole list.
    if(g_temp_dirs.empty()) atexit(remove_temp_dirs);
    g_temp_dirs.emplace_back(dir);
    return dir;
}
