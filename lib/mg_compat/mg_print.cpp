/* Formatting: the C conversions plus the library's own printers, %M (calls a
 * printer function with the argument list) and %m (the same, in double
 * quotes). Output goes one character at a time to an output function, so the
 * printers write wherever the caller formats to. */
#include "mongoose.h"

#include <stdio.h>
#include <string.h>

namespace {

// Takes a length instead of looking for a zero, so a piece of a longer text can be written without
// copying it.
void out_str(mg_pfn_t out, void* param, const char* s, size_t n) {
    for(size_t i = 0; i < n; i++) out(s[i], param);
}

void out_pad(mg_pfn_t out, void* param, char ch, size_t n) {
    for(size_t i = 0; i < n; i++) out(ch, param);
}

/* One C conversion, formatted by the C library into a small buffer (or a
 * heap one for very wide fields). `conversion` is the whole "%...c" text. */
template <typename T> size_t out_value(mg_pfn_t out, void* param, const char* conversion, T value) {
    char local[96];
    // snprintf returns the length the whole text needs, even when it was cut. A result of 95 fits
    // with its terminator; 96 does not and goes to the heap.
    int n = snprintf(local, sizeof(local), conversion, value);
    if(n < 0) return 0;
    if((size_t)n < sizeof(local)) {
        out_str(out, param, local, (size_t)n);
    } else {
        char* big = static_cast<char*>(mg_calloc(1, (size_t)n + 1));
        snprintf(big, (size_t)n + 1, conversion, value);
        out_str(out, param, big, (size_t)n);
        mg_free(big);
    }
    return (size_t)n;
}

// Strings are padded here instead of passing through out_value, so their length needs no buffer.
// For example, "abc" with width 8 gets 5 spaces, in front or, when `left` is set, behind.
size_t out_string(mg_pfn_t out, void* param, const char* s, bool left, int width, int prec) {
    if(s == nullptr) s = "(null)";
    // With a precision at most `prec` bytes are read, so "%.*s" can print text that has no
    // terminating zero.
    size_t n = prec >= 0 ? strnlen(s, (size_t)prec) : strlen(s);
    size_t pad = width > 0 && (size_t)width > n ? (size_t)width - n : 0;
    if(!left) out_pad(out, param, ' ', pad);
    out_str(out, param, s, n);
    if(left) out_pad(out, param, ' ', pad);
    return n + pad;
}

/* JSON-style escaping of one character; false when it needs none. */
bool escape(char ch, char* a, char* b) {
    // The two tables run in parallel: a newline is at index 2 of kFrom, and kTo[2] is 'n'.
    static const char kFrom[] = "\b\f\n\r\t\\\"", kTo[] = "bfnrt\\\"";
    // strchr also finds the terminating zero of kFrom, so a zero character has to be kept away
    // from it.
    const char* p = ch == '\0' ? nullptr : strchr(kFrom, ch);
    if(p == nullptr) return false;
    *a = '\\';
    *b = kTo[p - kFrom];
    return true;
}

struct BufOut {
    char* buf;
    size_t size;
    // Counts every character offered, also those that did not fit, so it can grow past `size`.
    size_t len;
};

void buf_out(char ch, void* param) {
    auto* b = static_cast<BufOut*>(param);
    // The last byte is kept for the terminator: with size 4, indexes 0 to 2 are written. Written
    // as an addition, the test also holds for size 0, where `buf` may be null.
    if(b->len + 1 < b->size) b->buf[b->len] = ch;
    b->len++;
}

} // namespace

extern "C" {

// Returns the number of characters produced. The argument list comes by pointer because the
// printers of %M and %m take their own arguments from it, and the next conversion must carry on
// behind them.
size_t mg_vxprintf(mg_pfn_t out, void* param, const char* fmt, va_list* ap) {
    size_t n = 0;
    for(const char* p = fmt; *p != '\0'; p++) {
        if(*p != '%') {
            out(*p, param);
            n++;
            continue;
        }
        const char* start = p++;
        // Flags, width, precision and length, as the C library takes them.
        bool left = false;
        // The test for zero is needed because strchr would match the terminator and the loop would
        // run off the end of the format.
        for(; *p != '\0' && strchr("-+ #0", *p) != nullptr; p++) {
            if(*p == '-') left = true;
        }
        int width = -1, prec = -1;
        if(*p == '*') {
            width = va_arg(*ap, int);
            // As in C, a negative width from an argument means left alignment: -5 becomes width 5
            // with `left` set.
            if(width < 0) left = true, width = -width;
            p++;
        } else {
            for(width = 0; *p >= '0' && *p <= '9'; p++) width = width * 10 + (*p - '0');
        }
        if(*p == '.') {
            p++;
            if(*p == '*') {
                prec = va_arg(*ap, int);
                if(prec < 0) prec = -1; // a negative precision counts as none
                p++;
            } else {
                // A dot without digits gives precision 0, which differs from -1, no precision:
                // "%.s" prints nothing.
                for(prec = 0; *p >= '0' && *p <= '9'; p++) prec = prec * 10 + (*p - '0');
            }
        }
        char length[3] = {0};
        size_t ln = 0;
        while(*p != '\0' && strchr("hlzjtL", *p) != nullptr && ln < 2) length[ln++] = *p++;
        char conv = *p;
        // A format that ends inside a conversion ends the output; the unfinished piece is not
        // printed.
        if(conv == '\0') break;
        // The conversion for the C library, with '*' replaced by the values read.
        char conv_text[48];
        size_t flags_len = 0;
        while(start + 1 + flags_len < p && strchr("-+ #0", start[1 + flags_len]) != nullptr) flags_len++;
        // Keeps the text within its buffer: '%', an extra '-', 8 flags, 10 digits of width, a dot
        // with 10 digits, 2 length letters and the conversion make 34 characters of 48.
        if(flags_len > 8) flags_len = 8;
        // "%05d" is rebuilt as it was, while "%*d" with the argument -5 becomes "%-5d". The '-'
        // may appear twice, which C permits.
        int sl = snprintf(conv_text, sizeof(conv_text), "%%%s%.*s", left ? "-" : "", (int)flags_len, start + 1);
        if(width > 0) sl += snprintf(conv_text + sl, sizeof(conv_text) - (size_t)sl, "%d", width);
        if(prec >= 0) sl += snprintf(conv_text + sl, sizeof(conv_text) - (size_t)sl, ".%d", prec);
        snprintf(conv_text + sl, sizeof(conv_text) - (size_t)sl, "%s%c", length, conv);
        switch(conv) {
        case 'd':
        case 'i':
            // The type taken from the list must be the one the caller passed, or the arguments
            // after it are misread. "h" and "hh" fall to the last branch, since C passes short and
            // char as int; the letters stay in conv_text.
            if(strcmp(length, "l") == 0) n += out_value(out, param, conv_text, va_arg(*ap, long));
            else if(strcmp(length, "ll") == 0 || length[0] == 'j') n += out_value(out, param, conv_text, va_arg(*ap, long long));
            else if(length[0] == 'z' || length[0] == 't') n += out_value(out, param, conv_text, va_arg(*ap, ptrdiff_t));
            else n += out_value(out, param, conv_text, va_arg(*ap, int));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if(strcmp(length, "l") == 0) n += out_value(out, param, conv_text, va_arg(*ap, unsigned long));
            else if(strcmp(length, "ll") == 0 || length[0] == 'j') n += out_value(out, param, conv_text, va_arg(*ap, unsigned long long));
            else if(length[0] == 'z' || length[0] == 't') n += out_value(out, param, conv_text, va_arg(*ap, size_t));
            else n += out_value(out, param, conv_text, va_arg(*ap, unsigned));
            break;
        case 'c': n += out_value(out, param, conv_text, va_arg(*ap, int)); break;
        case 'p': n += out_value(out, param, conv_text, va_arg(*ap, void*)); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // A float is passed as a double, so only 'L' needs a type of its own.
            if(length[0] == 'L') n += out_value(out, param, conv_text, va_arg(*ap, long double));
            else n += out_value(out, param, conv_text, va_arg(*ap, double));
            break;
        case 's': n += out_string(out, param, va_arg(*ap, const char*), left, width, prec); break;
        case 'M':
        case 'm': {
            // The first argument is the printer and those after it are the printer's own. %m with
            // mg_print_esc, 0 and the text a"b gives "a\"b" with its quotes: 4 characters from the
            // printer and 2 quotes, so `n` grows by 6.
            mg_pm_t printer = va_arg(*ap, mg_pm_t);
            if(conv == 'm') out('"', param);
            n += printer(out, param, ap);
            if(conv == 'm') out('"', param), n += 2;
            break;
        }
        case '%':
            out('%', param);
            n++;
            break;
        default:
            // Unknown (and %n, which would write through an argument): printed as it stands.
            out_str(out, param, start, (size_t)(p - start + 1));
            n += (size_t)(p - start + 1);
            break;
        }
    }
    return n;
}

size_t mg_xprintf(mg_pfn_t out, void* param, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vxprintf(out, param, fmt, &ap);
    va_end(ap);
    return n;
}

// Works on a copy of the list, so the caller's stays at its start and can be used again, as
// mg_mprintf does. The result is the full length, which may exceed the buffer: "hello" into 4
// bytes leaves "hel" and returns 5.
size_t mg_vsnprintf(char* buf, size_t len, const char* fmt, va_list* ap) {
    BufOut b = {buf, len, 0};
    va_list copy;
    va_copy(copy, *ap);
    mg_vxprintf(buf_out, &b, fmt, &copy);
    va_end(copy);
    if(len > 0) buf[b.len < len ? b.len : len - 1] = '\0';
    return b.len;
}

size_t mg_snprintf(char* buf, size_t len, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vsnprintf(buf, len, fmt, &ap);
    va_end(ap);
    return n;
}

char* mg_mprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The first pass has no buffer and only counts; the second fills a block of exactly that size
    // plus the zero. A printer must therefore produce the same text both times. The caller
    // releases the result with mg_free.
    size_t n = mg_vsnprintf(nullptr, 0, fmt, &ap);
    char* text = static_cast<char*>(mg_calloc(1, n + 1));
    mg_vsnprintf(text, n + 1, fmt, &ap);
    va_end(ap);
    return text;
}

void mg_pfn_iobuf(char ch, void* param) {
    auto* io = static_cast<struct mg_iobuf*>(param);
    // Asks for room for the character and a zero behind it. The zero is not counted in `len`, so
    // the next character overwrites it and the buffer can be read as a C string at any time.
    if(io->len + 2 > io->size) mg_iobuf_resize(io, io->len + 2);
    if(io->len + 2 <= io->size) {
        io->buf[io->len++] = (unsigned char)ch;
        io->buf[io->len] = '\0';
    }
}

// Takes an int length and then the data pointer. Each group of up to three bytes gives four
// characters: the two bytes "Ma" make v = 0x4D6100 and print as "TWE=", where '=' stands for the
// missing third byte.
size_t mg_print_base64(mg_pfn_t out, void* param, va_list* ap) {
    size_t len = (size_t)va_arg(*ap, int);
    const unsigned char* p = va_arg(*ap, const unsigned char*);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = 0;
    for(size_t i = 0; i < len; i += 3) {
        unsigned v = (unsigned)p[i] << 16;
        if(i + 1 < len) v |= (unsigned)p[i + 1] << 8;
        if(i + 2 < len) v |= p[i + 2];
        out(kAlphabet[(v >> 18) & 63], param);
        out(kAlphabet[(v >> 12) & 63], param);
        out(i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=', param);
        out(i + 2 < len ? kAlphabet[v & 63] : '=', param);
        n += 4;
    }
    return n;
}

size_t mg_print_esc(mg_pfn_t out, void* param, va_list* ap) {
    size_t len = (size_t)va_arg(*ap, int);
    const char* s = va_arg(*ap, const char*);
    if(s == nullptr) return 0;
    // A length of 0 asks for the text to be measured, so plain C strings can be passed with 0.
    if(len == 0) len = strlen(s);
    size_t n = 0;
    for(size_t i = 0; i < len && s[i] != '\0'; i++) { // a text ends at its zero, whatever the length
        char a, b;
        // An escaped character counts as two in the result, which is the number of characters
        // written, not read.
        if(escape(s[i], &a, &b)) {
            out(a, param);
            out(b, param);
            n += 2;
        } else {
            out(s[i], param);
            n++;
        }
    }
    return n;
}

} // extern "C"
