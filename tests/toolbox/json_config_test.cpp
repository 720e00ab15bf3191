// Single-value JSON files.
#include "storage_test_env.h"

#include <toolbox/json/json_config.h>
#include <toolbox/json/json_file.h>

#include <cJSON.h>

#include <atomic>
#include <thread>

using namespace storage_test;

namespace {

// Gives each test a fresh storage service. Code under test uses paths below /ext, while the checks
// look at the same file from the host side.
class JsonConfigTest : public ::testing::Test {
  protected:
    std::string member(const char* name) {
        cJSON* root = cJSON_Parse(host_read(service_.ext() / "cfg.json").c_str());
        char* text = cJSON_PrintUnformatted(cJSON_GetObjectItem(root, name));
        std::string out = text ? text : "<none>";
        cJSON_free(text);
        cJSON_Delete(root);
        return out;
    }

    StorageService service_;
    // Initialised from service_, so it has to stay declared after it.
    Storage* storage_ = service_.storage();
};

TEST_F(JsonConfigTest, SingleReadOfAMissingFileStoresTheDefault) {
    int value = 0;
    const int fallback = 50;
    EXPECT_EQ(json_config_read_single_int("/ext/cfg.json", "brightness", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(member("brightness"), "50");
    // Without a default to fall back on, Ok proves that the first read stored the member.
    EXPECT_EQ(json_config_read_single_int("/ext/cfg.json", "brightness", &value, nullptr), JsonConfigStatusOk);

    EXPECT_EQ(json_config_write_single_int("/ext/cfg.json", "brightness", 80), JsonConfigStatusOk);
    EXPECT_EQ(json_config_write_single_str("/ext/cfg.json", "mode", "auto"), JsonConfigStatusOk);
    EXPECT_EQ(json_config_write_single_number("/ext/cfg.json", "gain", 0.5f), JsonConfigStatusOk);
    // The stored 80 has to win over the fallback of 50, and to survive the two writes of other
    // members to the same file.
    EXPECT_EQ(json_config_read_single_int("/ext/cfg.json", "brightness", &value, &fallback), JsonConfigStatusOk);
    EXPECT_EQ(value, 80);
    KivoString* text = kivo_string_alloc();
    EXPECT_EQ(json_config_read_single_str("/ext/cfg.json", "mode", text, nullptr), JsonConfigStatusOk);
    EXPECT_STREQ(kivo_string_get_cstr(text), "auto");
    float gain = 0;
    EXPECT_EQ(json_config_read_single_number("/ext/cfg.json", "gain", &gain, nullptr), JsonConfigStatusOk);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    kivo_string_free(text);
}

TEST_F(JsonConfigTest, TypesDefaultsAndDeletes) {
    host_write(service_.ext() / "cfg.json", "{\"level\": \"high\", \"count\": 3, \"flag\": true}");
    JsonConfig* config = json_config_alloc();
    // A member of the wrong type is treated like a missing one. Given a default, the read also
    // replaces the stored value: "level" changes from "high" to 1, and "count" from 3 to "none".
    ASSERT_EQ(json_config_open(config, "/ext/cfg.json"), JsonConfigStatusOk);
    int value = 7;
    EXPECT_EQ(json_config_read_int(config, "level", &value, nullptr), JsonConfigStatusMissing);
    EXPECT_EQ(value, 7) << "untouched without a default";
    const int fallback = 1;
    EXPECT_EQ(json_config_read_int(config, "level", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 1);
    KivoString* text = kivo_string_alloc();
    EXPECT_EQ(json_config_read_str(config, "count", text, "none"), JsonConfigStatusMissing);
    EXPECT_STREQ(kivo_string_get_cstr(text), "none");
    kivo_string_free(text);
    EXPECT_EQ(json_config_write_bool(config, "flag", false), JsonConfigStatusOk);
    // Deleting what is not there counts as success.
    EXPECT_EQ(json_config_delete(config, "missing"), JsonConfigStatusOk);
    // The file is inspected after the free, so the checks hold whether changes are written at once
    // or at the end.
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(member("level"), "1");
    EXPECT_EQ(member("count"), "\"none\"");
    EXPECT_EQ(member("flag"), "false");
}

TEST_F(JsonConfigTest, BrokenAndUnreachableFiles) {
    host_write(service_.ext() / "cfg.json", "{\"a\": ");
    JsonConfig* config = json_config_alloc();
    // Text that does not parse is reported as missing rather than as an error; after the free an
    // empty object stands in its place.
    EXPECT_EQ(json_config_open(config, "/ext/cfg.json"), JsonConfigStatusMissing);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(host_read(service_.ext() / "cfg.json"), "{\n}");

    // Nothing is made where the file cannot be read.
    int value = 0;
    const int fallback = 5;
    EXPECT_EQ(json_config_read_single_int("/int/cfg.json", "a", &value, &fallback), JsonConfigStatusError);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(json_config_write_single_int("/int/cfg.json", "a", 1), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_single_int("/ext/no/dir.json", "a", 1), JsonConfigStatusError);

    // After a failed open every call answers an error, and nothing is written.
    config = json_config_alloc();
    // Unlike the broken file above, this one sits in a folder that does not exist, so there is
    // nowhere to create it. The config object remains valid for calls and still has to be freed.
    ASSERT_EQ(json_config_open(config, "/ext/no/dir.json"), JsonConfigStatusError);
    value = 0;
    EXPECT_EQ(json_config_read_int(config, "a", &value, &fallback), JsonConfigStatusError);
    EXPECT_EQ(value, 5) << "the default is still handed out";
    float number = 0;
    EXPECT_EQ(json_config_read_number(config, "a", &number, nullptr), JsonConfigStatusError);
    KivoString* text = kivo_string_alloc();
    EXPECT_EQ(json_config_read_str(config, "a", text, "x"), JsonConfigStatusError);
    EXPECT_STREQ(kivo_string_get_cstr(text), "x");
    kivo_string_free(text);
    EXPECT_EQ(json_config_write_int(config, "a", 1), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_number(config, "a", 1.5f), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_bool(config, "a", true), JsonConfigStatusError);
    EXPECT_EQ(json_config_write_str(config, "a", "b"), JsonConfigStatusError);
    EXPECT_EQ(json_config_delete(config, "a"), JsonConfigStatusError);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // The failed writes must not have created the parent folder either.
    EXPECT_FALSE(std::filesystem::exists(service_.ext() / "no"));
}

TEST_F(JsonConfigTest, ARepairingReaderNeverTakesAWritersTemporaryFile) {
    // A reader that finds "<path>.tmp" next to a whole file removes it as a
    // leftover; it must not get the one a writer is still about to copy.
    host_write(service_.ext() / "cfg.json", "{}");
    // Shared between the two threads, hence atomic: it tells the reader to stop.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while(!done) json_file_recover(storage_, "/ext/cfg.json");
    });
    // Failures are counted and checked after the join. A fatal assertion inside the loop would
    // leave the test with the thread still joinable, and destroying such a thread terminates the
    // program.
    int failures = 0;
    for(int i = 0; i < 200; i++) {
        std::string text = "{\"n\": " + std::to_string(i) + "}";
        if(json_file_write(storage_, "/ext/cfg.json", text.c_str()) != JsonFileWriteOk) failures++;
    }
    done = true;
    // The reader uses storage_, so it must have ended before the fixture is torn down.
    reader.join();
    EXPECT_EQ(failures, 0);
    // The last write, number 199, must be the one on the card: a temporary file removed too early
    // would have failed a write or left older text.
    EXPECT_EQ(host_read(service_.ext() / "cfg.json"), "{\"n\": 199}");
}

} // namespace
