// Settings files: defaults written back, round trips of every type, values a
// setting refuses, versions and migrations, broken files.
#include "settings_fixture.h"
#include "storage_test_env.h"

#include <cJSON.h>

#include <string>
#include <vector>

using namespace storage_test;
using namespace settings_test;

namespace {

constexpr const char* kPath = "/ext/settings.json";

// Each load and save of this fixture goes through a provider of its own, so nothing but the file
// carries values from one call to the next.
class SettingProviderTest : public ::testing::Test {
  protected:
    /* alloc, open, load, close, free; the answer of load. */
    bool load(Record* record, int version = 1, const SettingProviderMigration* migrations = nullptr, size_t count = 0) {
        SettingProvider* provider = setting_provider_alloc(kPath, version, migrations, count);
        setting_provider_open(provider);
        // True when the file supplied the whole record as it stands; false when a default had to
        // step in for a missing file, a broken file or a refused value.
        bool stored = setting_provider_load(provider, &kRecordSetting, record);
        EXPECT_TRUE(setting_provider_close(provider));
        setting_provider_free(provider);
        return stored;
    }

    // Writes either the whole record, with kRecordSetting, or a single member, with an entry of
    // kRecordSettings. The record is passed whole in both cases.
    bool save(const SettingProviderSetting* setting, const Record* record) {
        SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
        setting_provider_open(provider);
        bool saved = setting_provider_save(provider, setting, record);
        EXPECT_TRUE(setting_provider_close(provider));
        setting_provider_free(provider);
        return saved;
    }

    std::string file() {
        return host_read(service_.ext() / "settings.json");
    }

    void put_file(const std::string& text) {
        // ASSERT_TRUE requires a function returning void and leaves just this helper on failure;
        // the calling test goes on.
        ASSERT_TRUE(write_file(storage_, kPath, text));
    }

    /* The stored file as JSON; checks its frame. */
    cJSON* parse_file(int version = 1) {
        // The caller owns the returned tree and must free it with cJSON_Delete.
        cJSON* root = cJSON_Parse(file().c_str());
        EXPECT_TRUE(cJSON_IsObject(root)) << file();
        EXPECT_EQ(cJSON_GetObjectItem(root, "version")->valueint, version);
        EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(root, "values")));
        return root;
    }

    // Every value here differs from its default, so a default left in place cannot pass for a
    // loaded value. The version is spliced in as raw text, which lets a test use number forms such
    // as 1e12.
    static std::string good_file(const std::string& version = "1") {
        return "{\"version\": " + version +
               ", \"values\": {\"enabled\": false, \"volume\": 7, \"gain\": 0.25, \"name\": \"desk\","
               " \"host\": \"broker.lan\", \"color\": \"#ff8000\", \"server\": {\"port\": 8883, \"secure\": false}}}";
    }

    static void expect_defaults(const Record& r) {
        EXPECT_TRUE(r.enabled);
        EXPECT_EQ(r.volume, 50);
        EXPECT_FLOAT_EQ(r.gain, 1.5f);
        EXPECT_STREQ(r.name, "plumo");
        EXPECT_STREQ(kivo_string_get_cstr(r.host), "example.org");
        EXPECT_EQ(r.color.r, 0x10);
        EXPECT_EQ(r.color.b, 0x30);
        EXPECT_EQ(r.server.port, 443);
        EXPECT_TRUE(r.server.secure);
    }

    static void expect_good(const Record& r) {
        EXPECT_FALSE(r.enabled);
        EXPECT_EQ(r.volume, 7);
        EXPECT_FLOAT_EQ(r.gain, 0.25f);
        EXPECT_STREQ(r.name, "desk");
        EXPECT_STREQ(kivo_string_get_cstr(r.host), "broker.lan");
        EXPECT_EQ(r.color.r, 0xff);
        EXPECT_EQ(r.color.g, 0x80);
        EXPECT_EQ(r.server.port, 8883);
        EXPECT_FALSE(r.server.secure);
    }

    StorageService service_;
    // Taken from service_, which therefore has to be declared first.
    Storage* storage_ = service_.storage();
};

TEST_F(SettingProviderTest, MissingFileGivesDefaultsWrittenBack) {
    OwnedRecord record;
    EXPECT_FALSE(load(&record));
    expect_defaults(record);

    // A record without a name keeps its members directly in "values".
    cJSON* root = parse_file();
    cJSON* values = cJSON_GetObjectItem(root, "values");
    // The nested "server" object counts as one of the seven members.
    EXPECT_EQ(cJSON_GetArraySize(values), 7);
    EXPECT_EQ(cJSON_GetObjectItem(values, "volume")->valueint, 50);
    EXPECT_STREQ(cJSON_GetObjectItem(values, "color")->valuestring, "#102030");
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(values, "server"), "port")->valueint, 443);
    cJSON_Delete(root);

    // Loaded again: the stored values, and nothing to write.
    std::string before = file();
    OwnedRecord again;
    EXPECT_TRUE(load(&again));
    expect_defaults(again);
    // Compared as text: loading a complete file must leave it exactly as it was.
    EXPECT_EQ(file(), before);
}

TEST_F(SettingProviderTest, EveryTypeRoundTrips) {
    put_file(good_file());
    OwnedRecord record;
    EXPECT_TRUE(load(&record));
    expect_good(record);

    record.volume = 99;
    record.gain = -2.0f;
    // Seven characters and the terminator fill the eight-byte name buffer, the longest value that
    // fits.
    strcpy(record.name, "1234567");
    kivo_string_set_str(record.host, "h");
    record.color = {1, 2, 3};
    record.server = {1, true};
    EXPECT_TRUE(save(&kRecordSetting, &record));

    // A second record, so that the values checked below can come only from the file and not from
    // the one just saved.
    OwnedRecord back;
    EXPECT_TRUE(load(&back));
    EXPECT_EQ(back.volume, 99);
    EXPECT_FLOAT_EQ(back.gain, -2.0f);
    EXPECT_STREQ(back.name, "1234567");
    EXPECT_STREQ(kivo_string_get_cstr(back.host), "h");
    EXPECT_EQ(back.color.b, 3);
    EXPECT_EQ(back.server.port, 1);
    EXPECT_TRUE(back.server.secure);
}

TEST_F(SettingProviderTest, AStoredValueASettingRefusesFallsBackAlone) {
    // For each member: the JSON put in its place, the log line expected, and the JSON found in the
    // file afterwards. A wrong type logs "Failed to load", a value of the right type that is
    // refused logs "Invalid". The last two cases differ in depth: port 80 with secure true is
    // refused as a pair and both return to their defaults, while port 0 is refused by itself, so
    // the stored secure false remains.
    struct Case {
        const char* member;
        const char* stored;
        const char* log;
        const char* written_back;
    } cases[] = {
        {"volume", "\"7\"", "Failed to load \"volume\" as int...", "50"},
        {"volume", "150", "Invalid \"volume\" value: 150...", "50"},
        {"enabled", "1", "Failed to load \"enabled\" as bool...", "true"},
        {"gain", "null", "Failed to load \"gain\" as float...", "1.5"},
        {"name", "\"eightch!\"", "Invalid \"name\" value: eightch!...", "\"plumo\""},
        {"name", "3", "Failed to load \"name\" as string...", "\"plumo\""},
        {"host", "\"\"", "Invalid \"host\" value: ...", "\"example.org\""},
        {"color", "\"red\"", "Invalid \"color\" value...", "\"#102030\""},
        {"color", "[]", "Failed to load \"color\" as custom...", "\"#102030\""},
        {"server", "7", "Failed to load \"server\" as structure...", "{\"port\":443,\"secure\":true}"},
        {"server", "{\"port\": 80, \"secure\": true}", "Invalid \"server\" value...", "{\"port\":443,\"secure\":true}"},
        {"server",
         "{\"port\": 0, \"secure\": false}",
         "Invalid \"port\" value: 0...",
         "{\"port\":443,\"secure\":false}"},
    };
    for(const Case& c : cases) {
        cJSON* root = cJSON_Parse(good_file().c_str());
        cJSON* values = cJSON_GetObjectItem(root, "values");
        // The object takes ownership of the parsed replacement, so deleting the root frees it as
        // well.
        cJSON_ReplaceItemInObject(values, c.member, cJSON_Parse(c.stored));
        char* text = cJSON_Print(root);
        put_file(text);
        cJSON_free(text);
        cJSON_Delete(root);

        kivo_test::LogCapture log;
        OwnedRecord record;
        // One refused member is enough to make the load answer false, although the others were
        // read from the file.
        EXPECT_FALSE(load(&record)) << c.member << " " << c.stored;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.log << "\n" << log.text();
        root = parse_file();
        char* member = cJSON_PrintUnformatted(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "values"), c.member));
        // The default is not just handed out but also written over the refused value.
        EXPECT_STREQ(member, c.written_back) << c.member << " " << c.stored;
        cJSON_free(member);
        // Every other member keeps its stored value.
        EXPECT_EQ(
            cJSON_GetObjectItem(cJSON_GetObjectItem(root, "values"), "name")->valuestring,
            std::string(strcmp(c.member, "name") ? "desk" : "plumo"));
        cJSON_Delete(root);
    }
}

TEST_F(SettingProviderTest, RefusedSavesChangeNothing) {
    put_file(good_file());
    std::string before = file();
    OwnedRecord record;
    ASSERT_TRUE(load(&record));
    record.volume = 101;
    kivo_test::LogCapture log;
    EXPECT_FALSE(save(&kRecordSetting, &record));
    EXPECT_NE(log.text().find("Invalid \"volume\" save attempt with value: 101"), std::string::npos);
    // Saving the volume alone meets the same limit as saving the whole record, which still holds
    // 101.
    EXPECT_FALSE(save(&kRecordSettings[1], &record));
    record.volume = 7;
    memcpy(record.name, "12345678", 8); // fills the buffer: no room for the end
    EXPECT_FALSE(save(&kRecordSettings[3], &record));
    strcpy(record.name, "desk");
    // Port and secure flag are each acceptable; it is their combination that is refused.
    record.server = {80, true};
    EXPECT_FALSE(save(&kRecordSettings[6], &record));
    // Four refused saves, one of the whole record and three of single members, must leave the text
    // of the file untouched.
    EXPECT_EQ(file(), before);

    // One setting on its own replaces only its member.
    record.server = {8000, false};
    EXPECT_TRUE(save(&kRecordSettings[6], &record));
    OwnedRecord back;
    EXPECT_TRUE(load(&back));
    EXPECT_EQ(back.server.port, 8000);
    // The host was not part of that save, so it must still be the one from the original file.
    EXPECT_STREQ(kivo_string_get_cstr(back.host), "broker.lan");
}

TEST_F(SettingProviderTest, BrokenOrNewerFilesAreReset) {
    // Text of the file and the log line that names the reason for the reset. cJSON limits an
    // integer to the range of int, so 1e12 is seen as 2147483647, and 0.9 is cut to 0. Version 0
    // is older than 1 and no migrations are passed, hence the missing step.
    struct Case {
        std::string text;
        const char* log;
    } cases[] = {
        {"", "Resetting settings JSON"},
        {"{\"version\": 1, \"values\": {", "Missing or invalid JSON root object"},
        {"[1, 2]", "Missing or invalid JSON root object"},
        {"{\"version\": \"1\", \"values\": {}}", "Missing or invalid \"version\" field"},
        {"{\"version\": 1, \"values\": []}", "Missing or invalid \"values\" field"},
        {good_file("2"), "Stored version: v2 is newer than supported: v1"},
        {good_file("1e12"), "Stored version: v2147483647 is newer than supported: v1"},
        {good_file("0.9"), "Missing migration from: v0 to: v1"},
    };
    for(const Case& c : cases) {
        put_file(c.text);
        kivo_test::LogCapture log;
        OwnedRecord record;
        EXPECT_FALSE(load(&record)) << c.text;
        // Even a file with good values but an unsupported version yields defaults: its volume of 7
        // must not get through.
        expect_defaults(record);
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.text << "\n" << log.text();
        // parse_file does the checking here: the file must have been rewritten as version 1 with
        // an object under "values".
        cJSON_Delete(parse_file(1));
    }
}

// Records the target version of each migration as it runs. It is global because migrations are
// plain functions without a context argument, so a test clears it before use.
std::vector<int> g_migrated;

bool migrate_to_2(SettingProvider* provider) {
    g_migrated.push_back(2);
    // Version 1 called the volume "vol".
    cJSON* values = setting_provider_get_json_values(provider);
    // Detaching hands the item over to this function, and adding it under the new name gives it
    // back to the tree; no copy is made.
    cJSON* vol = cJSON_DetachItemFromObject(values, "vol");
    // Returning false reports the migration as failed, which the second half of the test below
    // relies on.
    if(!vol) return false;
    cJSON_AddItemToObject(values, "volume", vol);
    return true;
}

bool migrate_to_3(SettingProvider* provider) {
    g_migrated.push_back(3);
    // Version 2 stored the gain in percent.
    cJSON* gain = cJSON_GetObjectItem(setting_provider_get_json_values(provider), "gain");
    cJSON_SetNumberValue(gain, gain->valuedouble / 100);
    return true;
}

TEST_F(SettingProviderTest, MigrationsRunInOrder) {
    // Listed in reverse on purpose. The number is the version a migration leads to, and the order
    // expected is 2 then 3, whatever the order in the array.
    const SettingProviderMigration migrations[] = {{3, migrate_to_3}, {2, migrate_to_2}};
    put_file("{\"version\": 1, \"values\": {\"vol\": 12, \"gain\": 75}}");
    g_migrated.clear();
    OwnedRecord record;
    load(&record, 3, migrations, 2);
    EXPECT_EQ(g_migrated, (std::vector<int>{2, 3}));
    EXPECT_EQ(record.volume, 12);
    // The stored 75 percent has become 0.75 on the way to version 3.
    EXPECT_FLOAT_EQ(record.gain, 0.75f);
    cJSON_Delete(parse_file(3));

    // A migration that fails resets the file.
    put_file("{\"version\": 1, \"values\": {\"volume\": 12}}");
    kivo_test::LogCapture log;
    // This file has "volume" but no "vol", so the step to version 2 fails.
    load(&record, 3, migrations, 2);
    EXPECT_NE(log.text().find("Migration from: v1 to: v2 failed"), std::string::npos);
    // Both the record from the load above and the file held 12, so 50 shows that the default
    // replaced them.
    EXPECT_EQ(record.volume, 50);
    cJSON_Delete(parse_file(3));
}

} // namespace
