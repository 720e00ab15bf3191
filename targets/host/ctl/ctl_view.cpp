/*
 * Shows the simulated device's two displays in a terminal, or saves one as a PNG, over an already
 * connected control socket. Connection sends one command line at a time and collects the answer up
 * to OK or ERROR. The live view asks for each panel in turn, naming the picture it already has so
 * that unchanged ones are not redrawn, and paints new ones with colour escape codes. Between
 * rounds it waits briefly for a key and sends the matching command over the same connection. The
 * terminal state to restore is kept in globals because the signal handler needs it as well.
 */
#include "ctl_view.h"

#include "sim_ctl.h"

#include <sim_display_image.h>

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ctl_view {

namespace {

using sim::view::Glass;
using sim::view::Panel;

constexpr int frame_interval_ms = 33; // at most 30 redraws a second
constexpr uint8_t led_unlit = 24;

/* One command and its answer lines; false on ERROR or a lost simulator. */
class Connection {
public:
    explicit Connection(int fd)
        : fd_(fd) {
    }

    // Blocks until a line "OK" or one starting with "ERROR" arrives; the lines before it are the
    // answer. Text after "ERROR " becomes *error, so "ERROR not associated" gives "not
    // associated". Calls must not overlap, as replies carry nothing that ties them to a request.
    bool call(const std::string& line, std::vector<std::string>* lines, std::string* error) {
        std::string request = line + "\n";
        if(send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            *error = "the simulator went away";
            return false;
        }
        lines->clear();
        for(;;) {
            size_t end;
            // recv may deliver half a line or several at once. Complete lines are taken off the
            // front and the rest stays in pending_ for the next recv or the next call.
            while((end = pending_.find('\n')) != std::string::npos) {
                std::string answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if(answer == "OK") return true;
                if(answer.rfind("ERROR", 0) == 0) {
                    *error = answer.size() > 6 ? answer.substr(6) : "error";
                    return false;
                }
                lines->push_back(answer);
            }
            char buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if(n <= 0) {
                *error = "the simulator went away";
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    /* The panel's glass; `changed` false when it is still `since`. */
    bool glass(Panel panel, const uint32_t* since, Glass* glass, bool* changed, std::string* error) {
        std::string line = std::string("display ") + sim::view::panel_name(panel);
        // With a generation number the simulator may answer with a single "unchanged" line instead
        // of the picture. A null since asks for the full picture in any case.
        if(since) line += " " + std::to_string(*since);
        std::vector<std::string> lines;
        if(!call(line, &lines, error)) return false;
        *changed = !(lines.size() == 1 && lines[0].rfind("unchanged", 0) == 0);
        // *glass is not filled in here, so the caller has to look at *changed before using it.
        if(!*changed) return true;
        // The first line describes the picture and is parsed together with the lines after it; the
        // empty check comes first because lines[0] is read.
        if(lines.empty() || !sim::view::from_text(lines[0], std::vector<std::string>(lines.begin() + 1, lines.end()), glass)) {
            *error = "unexpected picture from the simulator";
            return false;
        }
        return true;
    }

private:
    int fd_;
    std::string pending_;
};

// args[0] is the command word itself, so three entries mean a panel and a file name. Exit status 2
// is wrong usage, 1 a failed request or file.
int screenshot(Connection& connection, const std::vector<std::string>& args) {
    Panel panel;
    if(args.size() != 3 || !sim::view::parse_panel(args[1], &panel)) {
        fprintf(stderr, "usage: plumo-ctl screenshot front|back FILE.png\n");
        return 2;
    }
    Glass glass;
    bool changed = false;
    std::string error;
    if(!connection.glass(panel, nullptr, &glass, &changed, &error)) {
        fprintf(stderr, "plumo-ctl: %s\n", error.c_str());
        return 1;
    }
    sim::view::Picture picture = sim::view::render(glass);
    if(!sim::view::write_png(args[2], picture)) {
        fprintf(stderr, "plumo-ctl: cannot write %s\n", args[2].c_str());
        return 1;
    }
    printf("%s: %u x %u\n", args[2].c_str(), picture.width, picture.height);
    return 0;
}

/* ---- view ---- */

termios g_saved_mode;
// Stays false until tcsetattr has succeeded, so restore_terminal never applies a g_saved_mode that
// was not put to use.
bool g_terminal_changed = false;

void restore_terminal() {
    // Main screen back, cursor shown, colours reset.
    static const char reset[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
    ssize_t ignored = write(STDOUT_FILENO, reset, sizeof(reset) - 1);
    (void)ignored;
    if(g_terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

// Puts the terminal back, then raises the same signal with its default action, so the program
// still ends by that signal and its parent can see it.
void on_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

/* Escape codes that set a colour only when it changes. */
class Painter {
public:
    void fg(uint8_t r, uint8_t g, uint8_t b) {
        // A packed colour uses 24 bits at most, so it can never equal 0xFFFFFFFF, which means
        // "unknown". After reset the next fg or bg is therefore sure to write its code.
        uint32_t colour = (r << 16) | (g << 8) | b;
        if(colour == fg_) return;
        fg_ = colour;
        out += "\x1b[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
    }
    void bg(uint8_t r, uint8_t g, uint8_t b) {
        uint32_t colour = (r << 16) | (g << 8) | b;
        if(colour == bg_) return;
        bg_ = colour;
        out += "\x1b[48;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m";
    }
    // Terminal rows count from 1, and the cursor goes to the first column.
    void move(int row) {
        out += "\x1b[" + std::to_string(row) + ";1H";
    }
    void reset() {
        out += "\x1b[0m";
        fg_ = bg_ = 0xFFFFFFFF;
    }

    std::string out;

private:
    uint32_t fg_ = 0xFFFFFFFF;
    uint32_t bg_ = 0xFFFFFFFF;
};

constexpr int front_row = 2;
// Row 1 is the title and the front display has 16 rows from row 2, up to 17. That makes back_row
// 20, with its own title in row 19 and one row free above that.
constexpr int back_row = front_row + 16 + 2;

/* One LED a cell: a quarter block in its corner leaves the dot pitch visible. */
void paint_front(Painter& p, const Glass& glass) {
    for(uint32_t y = 0; y < glass.height; y++) {
        p.move(front_row + static_cast<int>(y));
        p.bg(0, 0, 0);
        for(uint32_t x = 0; x < glass.width; x++) {
            // Three bytes a pixel, row by row: in a picture 72 wide, x = 2 and y = 1 start at byte
            // (72 + 2) * 3 = 222. Fully dark LEDs are drawn in a faint grey so that the grid stays
            // visible.
            const uint8_t* rgb = &glass.pixels[(y * glass.width + x) * 3];
            if(rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
                p.fg(led_unlit, led_unlit, led_unlit);
            else
                p.fg(rgb[0], rgb[1], rgb[2]);
            p.out += "\u2598";
        }
        // Ends the row with default colours, so the black background does not spill over; the next
        // row sets it again.
        p.reset();
    }
}

/* Two pixels a cell: the upper half block in the top pixel's grey over the bottom one's. */
void paint_back(Painter& p, const Glass& glass) {
    // Takes rows in pairs, one byte of grey a pixel. With an odd height the last row still gets a
    // cell, and its missing lower half is painted black.
    for(uint32_t y = 0; y + 1 < glass.height + 1; y += 2) {
        p.move(back_row + static_cast<int>(y / 2));
        for(uint32_t x = 0; x < glass.width; x++) {
            uint8_t top = glass.pixels[y * glass.width + x];
            uint8_t bottom = y + 1 < glass.height ? glass.pixels[(y + 1) * glass.width + x] : 0;
            p.fg(top, top, top);
            p.bg(bottom, bottom, bottom);
            p.out += "\u2580";
        }
        p.reset();
    }
}

void paint_status(const std::string& text) {
    Painter p;
    // Leaves 40 rows for the back display, 20 to 59, so the status goes to row 61. The line is
    // erased first because a shorter text would leave the end of the old one.
    p.move(back_row + 40 + 1);
    p.out += "\x1b[2K" + text;
    ssize_t ignored = write(STDOUT_FILENO, p.out.data(), p.out.size());
    (void)ignored;
}

// Returns one key as text, empty at end of input. Arrows arrive as three bytes starting with
// Escape, so after an Escape up to two more are awaited for 30 ms each; a lone Escape comes back
// as one byte when that time runs out.
std::string read_keys() {
    char first;
    if(read(STDIN_FILENO, &first, 1) != 1) return {};
    std::string keys(1, first);
    if(first != '\x1b') return keys;
    for(int i = 0; i < 2; i++) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if(poll(&fd, 1, 30) <= 0) break;
        char next;
        if(read(STDIN_FILENO, &next, 1) != 1) break;
        keys += next;
    }
    return keys;
}

int view(Connection& connection) {
    // keys is false when input is not a terminal; the view then only displays and paces itself by
    // sleeping.
    bool keys = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_mode) == 0;
    if(keys) {
        termios mode = g_saved_mode;
        // Keys arrive at once and without echo. ISIG is left alone, so Ctrl-C still raises SIGINT
        // and reaches on_signal.
        mode.c_lflag &= ~(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        g_terminal_changed = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    static const char enter[] = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[1;1HPlumo front display";
    ssize_t ignored = write(STDOUT_FILENO, enter, sizeof(enter) - 1);
    (void)ignored;
    {
        Painter p;
        p.move(back_row - 1);
        p.out += "Back display";
        ignored = write(STDOUT_FILENO, p.out.data(), p.out.size());
    }
    paint_status(keys ? "Keys work the device (? lists them), q quits" : "Ctrl-C quits");

    uint32_t generations[2] = {0, 0};
    // Tells "no picture yet" apart from a real generation 0, so the first request for each panel
    // is made without a number.
    bool have[2] = {false, false};
    int status = 0;
    for(;;) {
        std::string error;
        for(Panel panel : {Panel::Front, Panel::Back}) {
            int i = panel == Panel::Front ? 0 : 1;
            Glass glass;
            bool changed = false;
            // This break only leaves the panel loop; the check of error below then ends the view.
            if(!connection.glass(panel, have[i] ? &generations[i] : nullptr, &glass, &changed, &error)) break;
            if(!changed) continue;
            have[i] = true;
            generations[i] = glass.generation;
            Painter p;
            if(panel == Panel::Front)
                paint_front(p, glass);
            else
                paint_back(p, glass);
            ignored = write(STDOUT_FILENO, p.out.data(), p.out.size());
        }
        if(!error.empty()) {
            restore_terminal();
            fprintf(stderr, "plumo-ctl: %s\n", error.c_str());
            return 1;
        }
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        // The wait for a key doubles as the pause between rounds. A key cuts it short, so its
        // effect on the displays is fetched right away.
        if(keys && poll(&fd, 1, frame_interval_ms) > 0) {
            std::string typed = read_keys();
            if(typed.empty() || typed == "q") break;
            if(typed == "?" || typed == "h") {
                std::string help = sim::ctl::keyboard_help();
                for(char& c : help) {
                    // The help text has several lines but the status area has one, so line breaks
                    // become blanks.
                    if(c == '\r' || c == '\n') c = ' ';
                }
                paint_status(help);
                continue;
            }
            std::string command = sim::ctl::keyboard_command(typed);
            if(command.empty()) continue;
            std::vector<std::string> lines;
            // A refused command is only shown in the status line. error is declared anew in each
            // round, so it does not end the view; a lost connection does, at the next picture
            // request.
            if(!connection.call(command, &lines, &error)) paint_status(command + ": " + error);
        } else if(!keys) {
            std::this_thread::sleep_for(std::chrono::milliseconds(frame_interval_ms));
        }
    }
    restore_terminal();
    return status;
}

} // namespace

bool handles(const std::string& command) {
    return command == "view" || command == "screenshot";
}

// args must not be empty, and its first word should have passed handles: anything other than
// "screenshot" opens the view. The socket is not closed here.
int run(int fd, const std::vector<std::string>& args) {
    Connection connection(fd);
    if(args[0] == "screenshot") return screenshot(connection, args);
    return view(connection);
}

} // namespace ctl_view
