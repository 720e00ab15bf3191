#pragma once
/* The real Matter node of the co-processor: a Node.js child running
 * device.mjs, bridged by one JSON object per line (commands to its standard
 * input, events from its standard output). */
#include <atomic>
#include <string>
#include <thread>

#include <sys/types.h>

namespace copro {

class MatterChannel;
struct MatterOptions;

class MatterNode {
public:
    MatterNode(MatterChannel* channel, const MatterOptions& options, bool initial_on);
    ~MatterNode();
    MatterNode(const MatterNode&) = delete;
    MatterNode& operator=(const MatterNode&) = delete;

    bool running() const {
        return pid_ > 0;
    }
    void set_on(bool on);
    void commission();
    void reset();

private:
    void send_line(const std::string& line);
    void reader();
    void handle_line(const std::string& line);

    MatterChannel* channel_;
    pid_t pid_ = -1;
    int to_node_ = -1;
    int from_node_ = -1;
    std::thread reader_;
};

} // namespace copro
