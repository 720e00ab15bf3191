/*
 * Keeps a table of named commands and a table of status sections, and runs command lines given to
 * execute directly or sent over a local socket. The server thread cuts what its clients send into
 * lines, passes each to execute and returns the formatted reply. One mutex guards both tables, but
 * handlers and section providers are called after it is released, on the thread that asked. start
 * creates the descriptors before the thread that uses them, and stop joins that thread before
 * closing them.
 */
#include "sim_ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace sim::ctl {

namespace {

struct Command {
    std::string usage;
    Handler handler;
};

// Guards both tables and is not recursive: code that holds it must not call a function here that
// locks it again.
std::mutex g_mutex;
// Built on first use, so a command can be added even while other static objects are still being
// constructed. Callers hold g_mutex while they use the table.
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}

// The map's key order is the order in which status_text prints the sections.
std::map<std::string, std::function<std::string()>>& status_sections() {
    static std::map<std::string, std::function<std::string()>> table;
    return table;
}

// Splits at any run of white space, so "light   50 " gives "light" and "50". There is no quoting;
// an argument cannot contain a space.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while(stream >> word) words.push_back(word);
    return words;
}

Reply help() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // "help" is not in the table, so its own line is written by hand.
    std::string text = "help\n";
    for(const auto& [name, command] : commands()) text += command.usage + "\n";
    return Reply::success(text);
}

std::string format_reply(const Reply& reply) {
    if(!reply.ok) {
        std::string reason = reply.text;
        // A client takes the first line as the whole error, so line breaks in the reason would
        // leave stray lines for its next answer.
        for(char& c : reason) {
            if(c == '\n') c = ' ';
        }
        return "ERROR " + reason + "\n";
    }
    std::string text = reply.text;
    // Without this newline the status would stick to the last text line and the client would not
    // recognise it. "a" becomes "a", then "OK", on separate lines; empty text gives "OK" alone.
    if(!text.empty() && text.back() != '\n') text += '\n';
    return text + "OK\n";
}

} // namespace

void add_command(const std::string& name, const std::string& usage, Handler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    commands()[name] = {usage, std::move(handler)};
}

void remove_command(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    commands().erase(name);
}

Reply execute(const std::string& line) {
    std::vector<std::string> words = split_words(line);
    if(words.empty()) return Reply::error("empty command");
    // Tested before the table, so a command registered under this name would not be reached.
    if(words[0] == "help") return help();
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto found = commands().find(words[0]);
        if(found == commands().end()) return Reply::error("unknown command '" + words[0] + "', try 'help'");
        // The handler is copied so that it can run without the lock. "status", for one, calls
        // status_text, which locks g_mutex itself and would deadlock otherwise.
        handler = found->second.handler;
    }
    return handler(std::vector<std::string>(words.begin() + 1, words.end()));
}

Server::~Server() {
    // A std::thread destroyed while still joinable ends the program, so the destructor stops it
    // first.
    stop();
}

// The members are set only once bind and listen have succeeded; after a false return stop() finds
// no thread and does nothing.
bool Server::start(const std::string& path) {
    sockaddr_un address = {};
    if(path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    unlink(path.c_str()); // a socket left by an earlier run
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    path_ = path;
    listen_fd_ = fd;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::stop() {
    if(!thread_.joinable()) return;
    uint64_t one = 1;
    // The count is not read back, so the wake-up also holds if it is written before the thread
    // reaches poll.
    ssize_t ignored = write(wake_fd_, &one, sizeof(one));
    (void)ignored;
    thread_.join();
    close(listen_fd_);
    close(wake_fd_);
    unlink(path_.c_str());
    listen_fd_ = wake_fd_ = -1;
}

// One thread serves all clients and runs their commands in turn, so a slow handler delays the
// other clients and stop() as well.
void Server::run() {
    struct Client {
        int fd;
        std::string pending;
    };
    std::vector<Client> clients;
    for(;;) {
        // Rebuilt each round: entry 0 is the wake-up, entry 1 the listening socket, and client i
        // sits at entry i + 2.
        std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for(const auto& client : clients) fds.push_back({client.fd, POLLIN, 0});
        if(poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if(fds[0].revents & POLLIN) break;
        if(fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if(fd >= 0) clients.push_back({fd, {}});
        }
        // Bounded by fds, not clients: a client accepted just above has no entry yet and is polled
        // from the next round on.
        for(size_t i = 0; i < fds.size() - 2; i++) {
            if(!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& client = clients[i];
            char buffer[512];
            ssize_t n = recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(client.fd);
                // Only marked here, since erasing now would shift the later clients away from
                // their poll entries; they are removed after the loop.
                client.fd = -1;
                continue;
            }
            if(n < 0) continue;
            client.pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            // One read may bring several commands or part of one. Complete lines are answered in
            // order, and the rest waits in pending.
            while((end = client.pending.find('\n')) != std::string::npos) {
                std::string line = client.pending.substr(0, end);
                client.pending.erase(0, end + 1);
                if(!line.empty() && line.back() == '\r') line.pop_back();
                std::string answer = format_reply(execute(line));
                ssize_t ignored = send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                (void)ignored;
            }
        }
        std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
    }
    for(const auto& client : clients) close(client.fd);
}

void add_status_section(const std::string& name, std::function<std::string()> provider) {
    std::lock_guard<std::mutex> lock(g_mutex);
    status_sections()[name] = std::move(provider);
}

void remove_status_section(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    status_sections().erase(name);
}

std::string status_text() {
    std::map<std::string, std::function<std::string()>> sections;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied so that the providers run without the lock and may use the tables themselves.
        sections = status_sections();
    }
    std::string text;
    for(const auto& [name, provider] : sections) {
        std::string part = provider();
        if(!part.empty() && part.back() != '\n') part += '\n';
        text += part;
    }
    return text;
}

} // namespace sim::ctl
