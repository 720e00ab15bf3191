/* The device name: validation texts, the stored file and the change channel. */
#include "kivo_test.h"

#include <device_name_i.h>
#include <storage_test_env.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kivo_test::LogCapture;

namespace {

// Builds the name byte by byte so that a zero byte inside the text reaches the validator; setting
// it from a C string would end the name there. Returns the error text, empty for a valid name, and
// puts the verdict in ok.
std::string validate(const std::string& text, bool* ok) {
    KivoString* name = kivo_string_alloc();
    for(char c : text) kivo_string_push_back(name, c);
    KivoString* error = kivo_string_alloc();
    *ok = device_name_validate(name, error);
    std::string result = kivo_string_get_cstr(error);
    kivo_string_free(error);
    kivo_string_free(name);
    return result;
}

TEST(DeviceNameValidate, Rules) {
    const struct {
        // A std::string rather than a C string, because the case with a zero byte needs its
        // explicit length of 3.
        std::string name;
        bool ok;
        const char* error;
    } cases[] = {
        {"Plumo", true, ""},
        {" a ", true, ""},
        {"Desk (2) - it's me!", true, ""},
        {"a=b+c;d:e,f.g?h|i_j", true, ""},
        {"12345678901234567890", true, ""},
        {"123456789012345678901", false, "Name exceeds 20 characters"},
        {"", false, "Name is empty"},
        {"   ", false, "Name can't consist of only spaces"},
        {"me@home", false, "Disallowed character: @"},
        // Quotes and backslashes are named by their code: the text goes into JSON replies.
        {"a\"b", false, "Disallowed character: 0x22"},
        {"a\\b", false, "Disallowed character: 0x5C"},
        {"Caf\xC3\xA9", false, "Disallowed character: 0xC3"},
        {std::string("a\0b", 3), false, "Disallowed character: 0x00"},
        {"tab\there", false, "Disallowed character: 0x09"},
        {"del\x7F", false, "Disallowed character: 0x7F"},
    };
    // The limits sit side by side: 20 characters pass and 21 do not, and spaces are refused only
    // when there is nothing else. Characters are checked as single bytes, so the two-byte é is
    // reported by its first byte, 0xC3.
    for(const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(validate(c.name, &ok), c.error) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    // The error text is optional.
    KivoString* name = kivo_string_alloc_set_str("");
    EXPECT_FALSE(device_name_validate(name, nullptr));
    kivo_string_free(name);
}

// Runs a device name over a temporary storage and records each announced change. The subscription
// is made in SetUp, so changes_ covers the whole test body; TearDown unsubscribes first, while the
// device name that owns the channel still exists.
class DeviceNameTest : public testing::Test {
protected:
    void SetUp() override {
        device_name_ = device_name_alloc();
        subscription_ = kivo_pubsub_subscribe(device_name_get_pubsub(device_name_), on_change, this);
    }
    void TearDown() override {
        kivo_pubsub_unsubscribe(device_name_get_pubsub(device_name_), subscription_);
        device_name_free(device_name_);
    }

    std::string get() {
        KivoString* name = kivo_string_alloc();
        device_name_get(device_name_, name);
        std::string text = kivo_string_get_cstr(name);
        kivo_string_free(name);
        return text;
    }

    // The reason is copied out before its string is freed, and error is overwritten on success
    // too, so a text from an earlier call cannot linger.
    bool set(const char* text, std::string* error) {
        KivoString* name = kivo_string_alloc_set_str(text);
        KivoString* reason = kivo_string_alloc();
        bool ok = device_name_set(device_name_, name, reason);
        *error = kivo_string_get_cstr(reason);
        kivo_string_free(reason);
        kivo_string_free(name);
        return ok;
    }

    std::filesystem::path file() {
        return storage_.ext() / "apps_data" / "settings" / "name.txt";
    }

    // As a member it is built before SetUp and destroyed after TearDown, so storage is there for
    // both the allocation and the release of the device name.
    storage_test::StorageService storage_;
    DeviceName* device_name_ = nullptr;
    std::vector<std::string> changes_;

private:
    // Copies the text, so changes_ does not depend on the message afterwards. There is no lock:
    // the tests read changes_ directly after set() returns and rely on the callback having run by
    // then.
    static void on_change(const void* message, void* context) {
        auto* self = static_cast<DeviceNameTest*>(context);
        self->changes_.push_back(kivo_string_get_cstr(static_cast<const KivoString*>(message)));
    }

    KivoPubSubSubscription* subscription_ = nullptr;
};

TEST_F(DeviceNameTest, DefaultIsWrittenWhenTheFileIsMissing) {
    LogCapture log;
    EXPECT_EQ(get(), "Plumo");
    EXPECT_NE(log.text().find("Default name used"), std::string::npos);
    EXPECT_EQ(storage_test::host_read(file()), "Plumo");
    // Removing the file shows that get() goes back to storage on each call and writes the default
    // again. Neither write is announced as a change.
    std::filesystem::remove(file());
    EXPECT_EQ(get(), "Plumo");
    EXPECT_EQ(storage_test::host_read(file()), "Plumo");
    EXPECT_TRUE(changes_.empty());
}

TEST_F(DeviceNameTest, SetStoresAndAnnounces) {
    std::string error;
    EXPECT_TRUE(set("Office desk", &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(storage_test::host_read(file()), "Office desk"); // no terminator, no newline
    EXPECT_EQ(get(), "Office desk");
    EXPECT_EQ(changes_, std::vector<std::string>{"Office desk"});
    // A refused name leaves the stored one in place and announces nothing, so the count stays at
    // 1.
    EXPECT_FALSE(set("123456789012345678901", &error));
    EXPECT_EQ(error, "Name exceeds 20 characters");
    EXPECT_EQ(get(), "Office desk");
    EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(DeviceNameTest, StoredFileIsCheckedOnRead) {
    const struct {
        std::string stored;
        std::string expected;
        // Null where the stored text is used, if shortened, without a warning. A 30-character name
        // is cut to its first 20 on reading, although set() refuses anything over 20.
        const char* warning;
    } cases[] = {
        {"123456789012345678901234567890", "12345678901234567890", nullptr},
        {"", "Plumo", "File is empty"},
        {"bad\nname", "Plumo", "Disallowed device name in storage"},
        {"    ", "Plumo", "Disallowed device name in storage"},
        {std::string("Desk\0junk", 9), "Desk", nullptr}, // the name ends at its first zero byte
        {std::string("\0Desk", 5), "Plumo", "Disallowed device name in storage"},
    };
    for(const auto& c : cases) {
        storage_test::host_write(file(), c.stored);
        // A fresh capture for each case, so a warning logged for an earlier one cannot satisfy
        // this check.
        LogCapture log;
        EXPECT_EQ(get(), c.expected) << c.stored;
        if(c.warning) {
            EXPECT_NE(log.text().find(c.warning), std::string::npos) << c.stored;
            // After a warning the default also replaces the bad file. The file starting with a
            // zero byte gets the "Disallowed" warning, not the empty one, because it does hold 5
            // bytes.
            EXPECT_EQ(storage_test::host_read(file()), "Plumo");
        }
    }
}

} // namespace
