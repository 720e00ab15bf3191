// Compiled by libc_guard_test.sh with the firmware's C library guard forced in.
#include <cstdio>
#include <cstdlib>
#include <string>

struct Ops {
    void (*free)(void* object); // a member of that name stays fine
};

int allowed(Ops* ops, void* object) {
    char text[16];
    snprintf(text, sizeof(text), "%d", 42); // formatting into a buffer is allowed
    ops->free(object);
    return static_cast<int>(std::to_string(2.5).size()) + text[0];
}

#ifdef CALL_LIBC
void refused() {
    void* block = malloc(16);
    free(block);
    printf("%d\n", 1);
}
#endif
