/* The "input" command: watch the key events, or inject one. */
#include "input_i.h"

#include <string.h>

namespace {

constexpr char input_cli_etx = 0x03;
// Also bounds how long Ctrl+C can go unnoticed while no events come in.
constexpr uint32_t input_cli_poll_ms = 100;
constexpr uint32_t input_cli_queue_size = 8;

void input_cli_print_usage(void) {
    kivo_printf("Usage: input <command>\r\n");
    kivo_printf("Commands:\r\n");
    kivo_printf("\tdump - Dumps incoming input events\r\n");
    kivo_printf("\tsend <key> <type> - Inject input\r\n");
}

/* Takes the first word off `args` and trims what is left. The command
 * registry's argument helpers replace this once they exist. */
bool input_cli_read_word(KivoString* args, KivoString* word) {
    const char* blanks = " \r\n\t";
    kivo_string_trim(args, blanks);
    if(kivo_string_empty(args)) return false;
    // Only a space ends a word, although tabs and line breaks are trimmed from the ends.
    size_t space = kivo_string_search_char(args, ' ', 0);
    if(space == KIVO_STRING_FAILURE) {
        kivo_string_set(word, args);
        kivo_string_reset(args);
    } else {
        // The word is copied before args is cut. With "send InputKeyOk InputTypeShort" the space
        // is at 4, so word becomes "send" and args, once trimmed, "InputKeyOk InputTypeShort".
        kivo_string_set_n(word, args, 0, space);
        kivo_string_right(args, space);
        kivo_string_trim(args, blanks);
    }
    return true;
}

/* True once the shell's side is gone or the user sent Ctrl+C. */
bool input_cli_interrupted(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) return true;
    // Checking first avoids waiting in pipe_receive when nothing was typed. One byte is taken per
    // call, and any byte other than Ctrl+C is discarded.
    if(!pipe_bytes_available(pipe)) return false;
    char byte = 0;
    return pipe_receive(pipe, &byte, 1) == 1 && byte == input_cli_etx;
}

void input_cli_dump_callback(const void* message, void* context) {
    // The command thread may be slow: events beyond the queue are dropped.
    kivo_message_queue_put(static_cast<KivoMessageQueue*>(context), message, 0);
}

void input_cli_dump(PipeSide* pipe) {
    // The queue must exist before the subscription, which hands it to the callback as context.
    KivoMessageQueue* queue = kivo_message_queue_alloc(input_cli_queue_size, sizeof(InputEvent));
    auto* pubsub = static_cast<KivoPubSub*>(kivo_record_open(RECORD_INPUT_EVENTS));
    KivoPubSubSubscription* subscription = kivo_pubsub_subscribe(pubsub, input_cli_dump_callback, queue);
    kivo_printf("Press CTRL+C to stop\r\n");
    kivo_fflush_stdout();
    while(!input_cli_interrupted(pipe)) {
        InputEvent event;
        // A timeout is the normal idle case: it leads back to the loop condition, where the pipe
        // is checked again.
        if(kivo_message_queue_get(queue, &event, input_cli_poll_ms) != KivoStatusOk) continue;
        kivo_printf(
            "key: %s type: %s\r\n",
            input_get_key_name(static_cast<InputKey>(event.key)),
            input_get_type_name(static_cast<InputType>(event.type)));
        kivo_fflush_stdout();
    }
    // Unsubscribing comes before freeing the queue, since the callback would otherwise put events
    // into freed memory.
    kivo_pubsub_unsubscribe(pubsub, subscription);
    kivo_record_close(RECORD_INPUT_EVENTS);
    kivo_message_queue_free(queue);
}

// Tries the values 0 to N - 1 and leaves index alone if none matches. N must be the enum's MAX
// value, because the name getters crash on anything beyond it.
template <size_t N>
bool input_cli_find_name(const KivoString* word, const char* (*name_of)(uint32_t), uint32_t* index) {
    for(uint32_t i = 0; i < N; i++) {
        if(kivo_string_equal_str(word, name_of(i))) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Adapts the enum parameter to the uint32_t that input_cli_find_name expects; input_cli_type_name
// does the same for types.
const char* input_cli_key_name(uint32_t key) {
    return input_get_key_name(static_cast<InputKey>(key));
}

const char* input_cli_type_name(uint32_t type) {
    return input_get_type_name(static_cast<InputType>(type));
}

void input_cli_send(KivoString* args) {
    KivoString* word = kivo_string_alloc();
    uint32_t key = 0;
    uint32_t type = 0;
    // The order of the chain matters: both reads share word, so the key must be looked up before
    // the type overwrites it. Text after the type is ignored.
    bool ok = input_cli_read_word(args, word) && input_cli_find_name<InputKeyMAX>(word, input_cli_key_name, &key) &&
              input_cli_read_word(args, word) && input_cli_find_name<InputTypeMAX>(word, input_cli_type_name, &type);
    kivo_string_free(word);
    if(!ok) {
        input_cli_print_usage();
        return;
    }
    // Straight onto the channel: no timing, no sequence number.
    InputEvent event = {};
    event.key = static_cast<uint8_t>(key);
    event.type = static_cast<uint8_t>(type);
    // Publishing here bypasses the service's loop, so sending a switch key such as InputKeyOff
    // leaves the switch position cell as it was.
    auto* pubsub = static_cast<KivoPubSub*>(kivo_record_open(RECORD_INPUT_EVENTS));
    kivo_pubsub_publish(pubsub, &event);
    kivo_record_close(RECORD_INPUT_EVENTS);
}

} // namespace

void input_cli_command(PipeSide* pipe, KivoString* args, void* context) {
    (void)context;
    KivoString* command = kivo_string_alloc();
    // Reading the command also removes it from args, so input_cli_send finds the key as its first
    // word.
    if(!input_cli_read_word(args, command)) {
        input_cli_print_usage();
    } else if(kivo_string_equal_str(command, "dump")) {
        input_cli_dump(pipe);
    } else if(kivo_string_equal_str(command, "send")) {
        input_cli_send(args);
    } else {
        input_cli_print_usage();
    }
    kivo_string_free(command);
}
