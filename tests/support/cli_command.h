#pragma once
/* Runs a command handler as the shell runs commands: in a thread of its
 * own with a pipe as standard input and output. */
#include "kivo_test.h"

#include <pipe.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace kivo_test {

class CliCommand {
public:
    using Handler = void (*)(PipeSide* pipe, KivoString* args, void* context);

    CliCommand(Handler handler, const char* args, void* context = nullptr)
        : handler_(handler)
        , context_(context)
        , args_(kivo_string_alloc_set_str(args)) {
        bundle_ = pipe_alloc(4096, 1);
        thread_ = kivo_thread_alloc_ex("cli_command", 8192, body, this);
        kivo_thread_start(thread_);
    }

    ~CliCommand() {
        finish();
        pipe_free(bundle_.bobs_side);
        kivo_string_free(args_);
    }

    CliCommand(const CliCommand&) = delete;
    CliCommand& operator=(const CliCommand&) = delete;

    /* Everything printed so far. */
    std::string output() {
        while(pipe_bytes_available(bundle_.bobs_side)) {
            char byte;
            pipe_receive(bundle_.bobs_side, &byte, 1);
            output_ += byte;
        }
        return output_;
    }

    void send(const char* text) {
        pipe_send(bundle_.bobs_side, text, strlen(text));
    }

    /* Waits for the command to end; everything it printed. */
    std::string finish() {
        if(thread_) {
            // The pipe is small: drain it while the command runs.
            while(kivo_thread_get_state(thread_) != KivoThreadStateStopped) {
                output();
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the test clock may be held
            }
            kivo_thread_join(thread_);
            kivo_thread_free(thread_);
            thread_ = nullptr;
        }
        return output();
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<CliCommand*>(context);
        pipe_install_as_stdio(self->bundle_.alices_side);
        self->handler_(self->bundle_.alices_side, self->args_, self->context_);
        kivo_fflush_stdout();
        pipe_free(self->bundle_.alices_side);
        return 0;
    }

    Handler handler_;
    void* context_;
    KivoString* args_;
    PipeSideBundle bundle_;
    KivoThread* thread_ = nullptr;
    std::string output_;
};

/* Runs the command to its end and answers what it printed. */
inline std::string run_cli_command(CliCommand::Handler handler, const char* args) {
    CliCommand command(handler, args);
    return command.finish();
}

} // namespace kivo_test
