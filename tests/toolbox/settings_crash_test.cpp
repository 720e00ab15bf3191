// A crash in the middle of a settings write leaves the old or the new
// settings, never a broken file: a child process writes new settings and is
// killed at the N-th FatFs call, for every N; the next start reads the file.
#include "settings_fixture.h"
#include "storage_test_env.h"

#include <csignal>
#include <cstdlib>

#include <sys/wait.h>

using namespace storage_test;
using namespace settings_test;

namespace {

constexpr const char* kPath = "/ext/settings.json";
constexpr const char* kCardVariable = "SETTINGS_CRASH_CARD";
// Exclusive upper end of the kill points: Range(1, kMaxSteps) yields 1 to 47, so a save of up to
// 47 counted calls is killed at each of them.
constexpr int kMaxSteps = 48;

// Zero means that no kill is armed; the counter below runs on regardless.
std::atomic<int> g_kill_at{0};
std::atomic<int> g_calls{0};

// Runs before the real function, so a kill at call N leaves N-1 calls done and the N-th not begun.
// SIGKILL cannot be caught: no destructor, flush or close gets a chance to repair the file.
void step() {
    int call = ++g_calls;
    if(g_kill_at > 0 && call == g_kill_at) raise(SIGKILL);
}

} // namespace

extern "C" {
// These pairs follow the linker's --wrap option: a reference to f_open goes to __wrap_f_open, and
// __real_f_open names the library function. Only the functions wrapped here count as kill points.
FRESULT __real_f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT __real_f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT __real_f_close(FIL* fp);
FRESULT __real_f_unlink(const TCHAR* path);
FRESULT __real_f_truncate(FIL* fp);
FRESULT __real_f_sync(FIL* fp);
FRESULT __real_f_mkdir(const TCHAR* path);

FRESULT __wrap_f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    step();
    return __real_f_open(fp, path, mode);
}
FRESULT __wrap_f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    step();
    return __real_f_write(fp, buff, btw, bw);
}
FRESULT __wrap_f_close(FIL* fp) {
    step();
    return __real_f_close(fp);
}
FRESULT __wrap_f_unlink(const TCHAR* path) {
    step();
    return __real_f_unlink(path);
}
FRESULT __wrap_f_truncate(FIL* fp) {
    step();
    return __real_f_truncate(fp);
}
FRESULT __wrap_f_sync(FIL* fp) {
    step();
    return __real_f_sync(fp);
}
FRESULT __wrap_f_mkdir(const TCHAR* path) {
    step();
    return __real_f_mkdir(path);
}
} // extern "C"

namespace {

/* Old and new differ everywhere; the host text spans several copy blocks. */
void fill(Record* record, bool new_values) {
    // Both sets pass the validators in the fixture, so a load has no reason to replace a value by
    // its default. The host string must already be allocated.
    record->enabled = new_values;
    record->volume = new_values ? 20 : 10;
    record->gain = new_values ? 2.0f : 1.0f;
    strcpy(record->name, new_values ? "new" : "old");
    kivo_string_set_str(record->host, std::string(1500, new_values ? 'n' : 'o').c_str());
    record->color = new_values ? Color{2, 2, 2} : Color{1, 1, 1};
    record->server = {new_values ? 2000 : 1000, true};
}

void write_settings(Storage*, bool new_values) {
    OwnedRecord record;
    fill(&record, new_values);
    SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
    setting_provider_open(provider);
    EXPECT_TRUE(setting_provider_save(provider, &kRecordSetting, &record));
    EXPECT_TRUE(setting_provider_close(provider));
    setting_provider_free(provider);
}

/* The card shared by the test and its killed children. */
fs::path card_root() {
    // A threadsafe death test starts the binary again and runs the test body from the top. The
    // child must therefore take the parent's directory from the inherited environment; with a
    // fresh one, the parent would examine a card that no kill had touched.
    if(!GTEST_FLAG_GET(internal_run_death_test).empty()) return getenv(kCardVariable);
    fs::path base = make_temp_dir("settings_crash");
    setenv(kCardVariable, (base / "sdcard").c_str(), 1);
    return base / "sdcard";
}

bool killed_or_done(int status) {
    // A clean exit is accepted too, because a kill point beyond the last call is never reached: if
    // a save took 30 calls, steps 31 to 47 would simply finish.
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SettingsCrashTest, EveryKillPointIsCovered) {
    StorageService service;
    write_settings(service.storage(), false);
    // Drops the calls made by the service start and the first save, so that only the overwrite is
    // counted, as in the killed child.
    g_calls = 0;
    write_settings(service.storage(), true);
    int calls = g_calls;
    // The lower bound also catches a build in which the wrappers are not linked in and the count
    // stays at zero.
    EXPECT_GT(calls, 10);
    EXPECT_LT(calls, kMaxSteps) << "raise kMaxSteps to kill at every call";
}

class SettingsCrashPointTest : public ::testing::TestWithParam<int> {};

TEST_P(SettingsCrashPointTest, LeavesOldOrNew) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::path root = card_root();
    FatfsHostConfig config = {};
    config.create = true;
    {
        // The scope ends this service before the child opens the same card.
        StorageService service(config, root);
        write_settings(service.storage(), false);
    }

    // The child arms the kill only after its service is up and disarms it before stop(), so
    // neither startup nor shutdown calls are hit. The old settings above are written in the child
    // as well, with the kill still off.
    EXPECT_EXIT(
        {
            StorageService service(config, root);
            g_calls = 0;
            g_kill_at = GetParam();
            write_settings(service.storage(), true);
            g_kill_at = 0;
            service.stop();
            _exit(0);
        },
        killed_or_done,
        "");

    StorageService service(config, root);
    OwnedRecord record;
    SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
    setting_provider_open(provider);
    EXPECT_TRUE(setting_provider_load(provider, &kRecordSetting, &record)) << "stored values, not defaults";
    setting_provider_free(provider);
    // The volume decides which set the file should hold, and the other fields must then agree.
    // Volume 20 together with port 1000 would be a mixture of both writes and fails.
    bool is_new = record.volume == 20;
    OwnedRecord expected;
    fill(&expected, is_new);
    EXPECT_EQ(record.volume, expected.volume);
    EXPECT_EQ(record.server.port, expected.server.port);
    EXPECT_STREQ(record.name, expected.name);
    EXPECT_TRUE(kivo_string_equal(record.host, expected.host));
    EXPECT_FALSE(storage_common_exists(service.storage(), "/ext/settings.json.tmp")) << "recovery tidies up";
    // After a failure the card stays on disk for inspection. The parent is removed because root is
    // the "sdcard" directory inside the temporary one.
    if(!HasFailure()) fs::remove_all(root.parent_path());
}

INSTANTIATE_TEST_SUITE_P(KillAtCall, SettingsCrashPointTest, ::testing::Range(1, kMaxSteps));

} // namespace
