#pragma once
/* The control interface of the simulated world: named commands (keys,
 * switch, co-processor faults, and whatever else the world offers) run from
 * a local socket, the keyboard or tests.
 *
 * Socket protocol: a client sends one command per line (words separated by
 * spaces); the answer is zero or more lines of text followed by one status
 * line, "OK" or "ERROR <reason>". */
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sim::ctl {

struct Reply {
    bool ok = true;
    std::string text; // lines for the user, or the reason of an error

    static Reply success(std::string text = {}) {
        return {true, std::move(text)};
    }
    static Reply error(std::string reason) {
        return {false, std::move(reason)};
    }
};

using Handler = std::function<Reply(const std::vector<std::string>& args)>;

/* Adds or replaces a command; `usage` is shown by "help". */
void add_command(const std::string& name, const std::string& usage, Handler handler);
void remove_command(const std::string& name);
/* Runs one command line. */
Reply execute(const std::string& line);

/* Parts of the world's "status" answer: each provider gives lines of
 * "key: value". Sections print in name order. */
void add_status_section(const std::string& name, std::function<std::string()> provider);
void remove_status_section(const std::string& name);
std::string status_text();

/* The socket: served on a thread of its own until stopped. */
class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start(const std::string& path);
    void stop();

private:
    void run();

    std::string path_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::thread thread_;
};

/* Keys typed on the terminal drive the world through the same commands.
 * Only when standard input is a terminal; it is put in non-canonical mode
 * (no echo) until stopped or the process ends. */
bool keyboard_start();
void keyboard_stop();
/* Gives the terminal back its line mode (safe from signal handlers). */
void keyboard_restore_terminal();
/* Text describing the keys. */
std::string keyboard_help();
/* The command a key sequence stands for (empty: none). Exposed for tests. */
std::string keyboard_command(const std::string& keys);

} // namespace sim::ctl
