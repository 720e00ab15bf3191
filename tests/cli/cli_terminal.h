#pragma once
/* The far side of a shell's pipe, as a terminal sees it: keys in, text out. */
#include "kivo_test.h"

#include <cli_shell_i.h>

#include <gtest/gtest.h>

#include <string>

namespace cli_test {

class Terminal {
public:
    explicit Terminal(CliRegistry* registry, CliShellMotd motd = quiet_motd) {
        PipeSideBundle bundle = pipe_alloc(4096, 1);
        side_ = bundle.alices_side;
        shell_ = cli_shell_alloc(motd, nullptr, bundle.bobs_side, registry, nullptr);
        cli_shell_free_pipe_on_exit(shell_);
    }

    ~Terminal() {
        close();
        cli_shell_join(shell_);
        cli_shell_free(shell_);
    }

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    CliShell* shell() const {
        return shell_;
    }

    void start() {
        cli_shell_start(shell_);
    }

    /* Starts and waits for the first prompt; forgets what came before. */
    void start_and_settle() {
        start();
        ASSERT_TRUE(wait_for("\r\n>: "));
        take();
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(pipe_send(side_, bytes.data(), bytes.size()), bytes.size());
    }

    /* Sends one key after another with time for the parser between them. */
    void type(const std::string& bytes) {
        for(char c : bytes) {
            send(std::string(1, c));
            settle();
        }
    }

    /* Waits until the shell has read everything and sleeps again. */
    void settle() {
        ASSERT_TRUE(kivo_test::wait_until([this] { return pipe_bytes_available(shell_->pipe) == 0; }));
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(shell_->thread), 2000));
        drain();
    }

    bool wait_for(const std::string& text, int timeout_ms = 5000) {
        return kivo_test::wait_until(
            [&] {
                drain();
                return output_.find(text) != std::string::npos;
            },
            timeout_ms);
    }

    /* Output so far, cleared. */
    std::string take() {
        drain();
        return std::exchange(output_, {});
    }

    std::string output() {
        drain();
        return output_;
    }

    void close() {
        if(side_) {
            pipe_free(side_);
            side_ = nullptr;
        }
    }

    bool shell_ended() {
        return kivo_thread_get_state(shell_->thread) == KivoThreadStateStopped;
    }

    static void quiet_motd(void*) {
    }

private:
    void drain() {
        if(!side_) return;
        char buffer[256];
        size_t available;
        while((available = pipe_bytes_available(side_)) > 0) {
            size_t got = pipe_receive(side_, buffer, KIVO_MIN(available, sizeof(buffer)));
            output_.append(buffer, got);
        }
    }

    PipeSide* side_ = nullptr;
    CliShell* shell_ = nullptr;
    std::string output_;
};

} // namespace cli_test
