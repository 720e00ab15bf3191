/*
 * Starts the Node.js child with its input and output on two pipes and translates between JSON
 * lines and calls on the channel. Commands are written on the caller's thread, while a reader
 * thread splits the child's output into lines and hands each event to the channel. Closing the
 * child's input is the request to end, and the end of its output is what ends the reader.
 */
#include "copro_matter_node.h"
#include "copro_matter.h"

#include <cjson/cJSON.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace copro {

namespace {

using namespace std::chrono_literals;

constexpr auto node_exit_wait = 3s;

// Yields the numbers the channel reports as commissioning status; a text that is neither of the
// two counts as failed.
uint8_t status_from_text(const char* text) {
    if(strcmp(text, "started") == 0) return 1;
    if(strcmp(text, "complete") == 0) return 2;
    return 3; // failed
}

} // namespace

// If a pipe or the spawn fails, the members keep their -1 values: running() is false and commands
// are dropped without an error.
MatterNode::MatterNode(MatterChannel* channel, const MatterOptions& options, bool initial_on)
    : channel_(channel) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting the host's ends. If it held the write end of
    // its own input, closing ours would never show it an end of file. The copies made by dup2 stay
    // open across the exec.
    if(pipe2(in, O_CLOEXEC) != 0) return;
    if(pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if(!options.node_log.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.node_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added, so a relative node_log is opened from the
    // host's folder, before this change of folder.
    posix_spawn_file_actions_addchdir_np(&actions, options.node_dir.c_str());

    std::vector<std::string> env_text;
    for(char** entry = environ; *entry; entry++) {
        // Inherited settings are left out so that the values added below are the only ones the
        // child sees.
        if(strncmp(*entry, "MATTER_STORAGE_PATH=", 20) == 0 || strncmp(*entry, "PLUMO_MATTER_", 13) == 0) continue;
        env_text.emplace_back(*entry);
    }
    if(!options.node_storage.empty()) env_text.push_back("MATTER_STORAGE_PATH=" + options.node_storage);
    env_text.push_back("PLUMO_MATTER_PASSCODE=" + std::to_string(options.onboarding.passcode));
    env_text.push_back("PLUMO_MATTER_DISCRIMINATOR=" + std::to_string(options.onboarding.discriminator));
    env_text.push_back("PLUMO_MATTER_PORT=" + std::to_string(options.node_port));
    env_text.push_back(std::string("PLUMO_MATTER_ON=") + (initial_on ? "1" : "0"));
    // The pointers are taken only once env_text is complete, since a further push_back could move
    // the strings.
    std::vector<char*> envp;
    for(auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string script = options.node_dir + "/device.mjs";
    char node[] = "node";
    char* argv[] = {node, script.data(), nullptr};
    pid_t pid = -1;
    int error = posix_spawnp(&pid, "node", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With our copy of the write end left open, the reader would never see the child's output end.
    close(out[1]);
    if(error != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    pid_ = pid;
    to_node_ = in[1];
    from_node_ = out[0];
    // Started last, when the descriptors are set. Events may reach the channel before this
    // constructor returns.
    reader_ = std::thread([this] { reader(); });
}

// The reader keeps draining output while the child has up to 3 s to leave, then it is killed. The
// reader is joined before its descriptor closes, so it never reads from a closed or reused one.
// Its last act is a call to node_error, so the caller must not hold a lock which that call needs.
MatterNode::~MatterNode() {
    if(to_node_ >= 0) close(to_node_); // the node ends when its input does
    if(pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + node_exit_wait;
        int status;
        while(waitpid(pid_, &status, WNOHANG) == 0) {
            if(std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    if(reader_.joinable()) reader_.join();
    if(from_node_ >= 0) close(from_node_);
}

void MatterNode::send_line(const std::string& line) {
    if(to_node_ < 0) return;
    std::string text = line + "\n";
    size_t sent = 0;
    // A pipe may take only part of the text, so the loop goes on from what was sent; an error
    // other than an interruption gives up the line.
    while(sent < text.size()) {
        ssize_t n = write(to_node_, text.data() + sent, text.size() - sent);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

void MatterNode::set_on(bool on) {
    send_line(on ? "{\"cmd\":\"set\",\"on\":true}" : "{\"cmd\":\"set\",\"on\":false}");
}

void MatterNode::commission() {
    send_line("{\"cmd\":\"commission\"}");
}

void MatterNode::reset() {
    send_line("{\"cmd\":\"reset\"}");
}

void MatterNode::reader() {
    std::string pending;
    char buffer[1024];
    for(;;) {
        ssize_t n = read(from_node_, buffer, sizeof(buffer));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // A read may end inside a line or hold several, so the unfinished tail stays in pending
        // for the next read.
        while((end = pending.find('\n')) != std::string::npos) {
            handle_line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if(pending.size() > 65536) pending.clear(); // not ours
    }
    channel_->node_error("ended (its log tells why)");
}

// Text that isn't JSON, or has no "event" string, is ignored. The cJSON tests accept the null of a
// missing key and answer false.
void MatterNode::handle_line(const std::string& line) {
    cJSON* root = cJSON_Parse(line.c_str());
    if(!root) return;
    const cJSON* event = cJSON_GetObjectItemCaseSensitive(root, "event");
    if(cJSON_IsString(event)) {
        const char* name = event->valuestring;
        const cJSON* on = cJSON_GetObjectItemCaseSensitive(root, "on");
        const cJSON* count = cJSON_GetObjectItemCaseSensitive(root, "count");
        const cJSON* fabrics = cJSON_GetObjectItemCaseSensitive(root, "fabrics");
        const cJSON* status = cJSON_GetObjectItemCaseSensitive(root, "status");
        // A value outside 0 to 255 becomes 0 rather than the nearest limit: 300 gives 0, while 2.7
        // gives 2.
        auto small = [](const cJSON* item) {
            return static_cast<uint8_t>(cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= 255
                                            ? item->valuedouble
                                            : 0);
        };
        if(strcmp(name, "ready") == 0) {
            channel_->node_ready(cJSON_IsTrue(on), small(fabrics));
        } else if(strcmp(name, "onoff") == 0 && cJSON_IsBool(on)) {
            // Needs a real boolean, as a missing "on" would otherwise read as switched off.
            channel_->node_switch_changed(cJSON_IsTrue(on));
        } else if(strcmp(name, "fabrics") == 0) {
            channel_->node_fabrics(small(count));
        } else if(strcmp(name, "commissioning") == 0 && cJSON_IsString(status)) {
            channel_->node_commissioning(status_from_text(status->valuestring));
        } else if(strcmp(name, "error") == 0) {
            const cJSON* message = cJSON_GetObjectItemCaseSensitive(root, "message");
            if(cJSON_IsString(message)) channel_->node_error(message->valuestring);
        }
    }
    // The event's strings belong to root, so it can go only after the channel calls.
    cJSON_Delete(root);
}

} // namespace copro
