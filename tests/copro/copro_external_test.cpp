/* An independent program on the other end: plumo-sim waits on its socket
 * for plumo-copro, the co-processor simulator running as a process of its
 * own, and a key sent to that process reaches the firmware. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The program has to declare this variable itself under POSIX; spawn hands it on so that the
// children inherit the test's environment.
extern char** environ;

namespace {

// Starts args[0] as a child process and returns without waiting for it. posix_spawn does not
// search PATH, so args[0] must be a path to the program file.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the call. argv must end with a null
    // pointer, as the child has no other way to find its length.
    for(const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added, so stdout is already the log when it is
    // duplicated to stderr. Truncating drops text of an earlier run, which wait_for_text could
    // otherwise match.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Rereads the file from its start every 50 ms, so text written before the call counts too. A file
// that does not exist yet reads as empty and is tried again.
bool wait_for_text(const std::string& path, const std::string& text, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while(std::chrono::steady_clock::now() < until) {
        if(read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

/* One command on a control socket; the status line, or empty when nobody serves it. */
std::string ctl(const std::string& path, const std::string& line) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return {};
    }
    std::string request = line + "\n";
    // With MSG_NOSIGNAL a peer that has already closed gives an error here, not a SIGPIPE that
    // would end the test program.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    // Reading stops at the newline, at a closed connection or at an error; the last two leave
    // whatever arrived so far.
    char byte;
    while(recv(fd, &byte, 1, 0) == 1 && byte != '\n') answer += byte;
    close(fd);
    return answer;
}

void stop(pid_t pid) {
    // kill treats 0 as the caller's own process group and -1 as every process it may signal, so
    // neither may reach it.
    if(pid <= 0) return;
    kill(pid, SIGTERM);
    // Waiting reaps the child and ensures it has ended before the test deletes the directory it
    // writes to.
    waitpid(pid, nullptr, 0);
}

TEST(CoproExternal, AnotherProgramReplacesTheBuiltInSimulator) {
    // The process id keeps test runs going on at the same time out of each other's sockets and
    // logs.
    std::string dir = testing::TempDir() + "copro_external_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string wire = dir + "/wire";
    std::string sim_log = dir + "/sim.log";
    std::string copro_log = dir + "/copro.log";

    pid_t sim = spawn({PLUMO_SIM_PATH, "--debug", "--no-keys", "--halt-on-crash", "--sdcard", dir + "/sdcard",
                       "--ctl-socket", dir + "/sim.sock", "--copro-socket", wire},
                      sim_log);
    // The simulator must be waiting on wire before the second program is started with that path.
    ASSERT_TRUE(wait_for_text(sim_log, "Waiting for the co-processor"));
    pid_t copro = spawn({PLUMO_COPRO_PATH, "--switch", "3", "--ctl-socket", dir + "/copro.sock", wire}, copro_log);

    EXPECT_TRUE(wait_for_text(sim_log, "OTHER side ready: Input"));
    EXPECT_TRUE(wait_for_text(sim_log, "InputKeyApps InputTypePress"))
        << "the switch position at start\n--- firmware:\n" << read_file(sim_log) << "\n--- co-processor:\n"
        << read_file(copro_log);
    // The built-in simulator's commands are not there: the world is the other program's.
    EXPECT_EQ(ctl(dir + "/sim.sock", "key tap ok"), "ERROR unknown command 'key', try 'help'");
    std::string answer;
    // An empty answer means the control socket is not served yet, so it is retried like a refusal:
    // up to 100 tries, 100 ms apart, about ten seconds.
    for(int i = 0; i < 100 && answer != "OK"; i++) {
        answer = ctl(dir + "/copro.sock", "key tap ok");
        if(answer != "OK") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer, "OK");
    EXPECT_TRUE(wait_for_text(sim_log, "InputKeyOk InputTypeShort"));

    stop(copro);
    stop(sim);
    std::filesystem::remove_all(dir);
}

} // namespace
