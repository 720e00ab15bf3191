/*
 * Checks the exact text the log emits: line format, level filter, level names, handler list, raw
 * output and crash reports. Output is captured by registering a callback whose context is a
 * string, which the test then compares. Level and handlers are state shared by the whole process,
 * so a test that changes the level saves and restores it, and handlers are removed before their
 * collector goes out of scope. Crashes run as death tests, which match the child process's error
 * output.
 */
#include "kivo_test.h"

#include <core/port.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Collector {
    std::string text;
    // Static because the handler takes a plain function pointer; the object arrives through
    // `context`. The text is appended by size, so no terminator is needed.
    static void callback(const uint8_t* data, size_t size, void* context) {
        static_cast<Collector*>(context)->text.append(reinterpret_cast<const char*>(data), size);
    }
};

} // namespace

TEST(Log, LineFormatIsExact) {
    kivo_test::ManualClock clock;
    clock.advance(1);
    // Read once and expected in each line below, so the test relies on the clock standing still
    // during the loop.
    uint32_t tick = kivo_get_tick();
    KivoLogLevel saved = kivo_log_get_level();
    // Trace is the most verbose level used here; a lower one would filter out the later cases and
    // leave their collector empty.
    kivo_log_set_level(KivoLogLevelTrace);
    struct Case {
        KivoLogLevel level;
        const char* prefix;
    };
    const Case cases[] = {
        {KivoLogLevelError, "\033[0;31m[E]"},
        {KivoLogLevelWarn, "\033[0;33m[W]"},
        {KivoLogLevelInfo, "\033[0;32m[I]"},
        {KivoLogLevelDebug, "\033[0;34m[D]"},
        {KivoLogLevelTrace, "\033[0;35m[T]"},
    };
    for(const Case& c : cases) {
        Collector collector;
        ASSERT_TRUE(kivo_log_add_handler({Collector::callback, &collector}));
        kivo_log_print_format(c.level, "Loader", "value %d", 5);
        // Handlers are matched by value: this newly built pair removes the one added above.
        kivo_log_remove_handler({Collector::callback, &collector});
        EXPECT_EQ(collector.text, std::to_string(tick) + " " + c.prefix + "[Loader] \033[0mvalue 5\r\n");
    }
    kivo_log_set_level(saved);
}

TEST(Log, LevelsFilterAndNames) {
    KivoLogLevel saved = kivo_log_get_level();
    Collector collector;
    kivo_log_add_handler({Collector::callback, &collector});
    kivo_log_set_level(KivoLogLevelWarn);
    KIVO_LOG_I("T", "hidden");
    KIVO_LOG_E("T", "shown");
    EXPECT_EQ(collector.text.find("hidden"), std::string::npos);
    EXPECT_NE(collector.text.find("shown"), std::string::npos);
    kivo_log_set_level(KivoLogLevelNone);
    collector.text.clear();
    KIVO_LOG_E("T", "nothing at none");
    EXPECT_TRUE(collector.text.empty());
    kivo_log_set_level(KivoLogLevelDefault);
    // Default is not stored as such: setting it reads back as Info.
    EXPECT_EQ(kivo_log_get_level(), KivoLogLevelInfo);
    kivo_log_remove_handler({Collector::callback, &collector});
    kivo_log_set_level(saved);

    const char* name = nullptr;
    EXPECT_TRUE(kivo_log_level_to_string(KivoLogLevelDebug, &name));
    EXPECT_STREQ(name, "debug");
    KivoLogLevel level = KivoLogLevelDefault;
    EXPECT_TRUE(kivo_log_level_from_string("trace", &level));
    EXPECT_EQ(level, KivoLogLevelTrace);
    EXPECT_FALSE(kivo_log_level_from_string("loud", &level));
}

TEST(Log, HandlersAddRemoveAndRawOutput) {
    Collector first, second;
    KivoLogHandler a = {Collector::callback, &first};
    KivoLogHandler b = {Collector::callback, &second};
    EXPECT_TRUE(kivo_log_add_handler(a));
    // The same callback with the same context is a duplicate and is refused. `b` shares the
    // callback but has another context, so it is accepted.
    EXPECT_FALSE(kivo_log_add_handler(a));
    EXPECT_TRUE(kivo_log_add_handler(b));
    kivo_log_puts("x=");
    // The largest 32-bit value would print as -1 if it were treated as signed. The hex form below
    // is lower case, with no prefix or padding.
    kivo_log_putu32(4294967295u);
    kivo_log_puts(" h=");
    kivo_log_puthex32(0xBEEF);
    EXPECT_EQ(first.text, "x=4294967295 h=beef");
    EXPECT_EQ(second.text, first.text);
    EXPECT_TRUE(kivo_log_remove_handler(a));
    EXPECT_FALSE(kivo_log_remove_handler(a));
    kivo_log_puts("!");
    EXPECT_EQ(second.text.back(), '!');
    EXPECT_NE(first.text.back(), '!');
    kivo_log_remove_handler(b);
}

TEST(LogDeathTest, CrashReports) {
    EXPECT_DEATH(kivo_log_set_level(static_cast<KivoLogLevel>(7)), "kivo_check failed");
    // A null message falls back to the text "Fatal Error".
    EXPECT_DEATH(kivo_crash(nullptr), "\\[CRASH\\]\\[main\\] Fatal Error");
    EXPECT_DEATH(kivo_assert(1 == 2), "kivo_assert failed");
    // Thread name, registers, heap figures and the halt line, in that order.
    EXPECT_DEATH(kivo_test::run_in_thread([]() -> int32_t { kivo_crash("broken"); }, "Gui"),
                 "\033\\[0;31m\\[CRASH\\]\\[Gui\\] broken\r\n\tr0 : 0(.|\r|\n|\t)*lr : [0-9a-f]+\r\n\tstack watermark: "
                 "[0-9]+\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
                 "No additional crash handler defined.\r\n\r\nSystem halted");
}
