#pragma once
/* Runs plumo-sim as a child process and reads its console. */
#include <string>
#include <vector>

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    /* Reads the console until `text` appears (true) or the time is up or the
     * process ended (false). */
    bool wait_for(const std::string& text, int timeout_ms = 20000);
    /* The same, until `text` has appeared `count` times. */
    bool wait_for_count(const std::string& text, size_t count, int timeout_ms = 20000);
    const std::string& output() const { return output_; }
    /* Ends the process; returns its exit status as waitpid reports it. */
    int stop();

private:
    bool read_some(int timeout_ms);
    int pid_ = -1;
    int fd_ = -1;
    std::string output_;
};

/* A fresh, empty folder for the simulated SD card. */
std::string make_temp_dir();
