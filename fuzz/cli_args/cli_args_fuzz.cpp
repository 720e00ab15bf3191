/* Command lines typed by anyone with a shell: the argument helpers take
 * words, quoted words and numbers off the front until nothing is left, and
 * every step consumes something. */
#include <cli_args.h>

#include <kivo.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    // The first byte picks the helper for each step.
    uint8_t choice = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if(text.find('\0') != std::string::npos) return 0; // shells never pass NUL
    KivoString* args = kivo_string_alloc_set_str(text.c_str());
    KivoString* word = kivo_string_alloc();
    for(int step = 0; step < 64 && !kivo_string_empty(args); step++) {
        size_t before = kivo_string_size(args);
        bool ok = false;
        int value = 0;
        switch((choice >> (step % 4 * 2)) & 3) {
        case 0:
            ok = args_read_string_and_trim(args, word);
            break;
        case 1:
            ok = args_read_probably_quoted_string_and_trim(args, word);
            break;
        default:
            ok = args_read_int_and_trim(args, &value);
            break;
        }
        size_t after = kivo_string_size(args);
        if(after > before) abort();
        if(ok && after == before && before != 0 && kivo_string_size(word) == 0) abort();
        if(!ok) {
            if(after != before) abort(); // a failed read leaves the arguments alone
            break;
        }
    }
    kivo_string_free(word);
    kivo_string_free(args);
    return 0;
}
