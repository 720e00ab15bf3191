/* Data sealed for this device: what opens, and what a change to the box,
 * another purpose label or a cut box makes of it. */
#include <toolbox/secret_box.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SecretBox, OpensOnlyWhatItSealedUnderTheSameLabel) {
    const std::string plain = "key material of the co-processor";
    std::vector<uint8_t> box(plain.size() + SECRET_BOX_OVERHEAD);
    ASSERT_TRUE(secret_box_seal("purpose a", reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), box.data(),
                                box.size()));
    // A readable piece of the plain text must not show up in the box.
    EXPECT_EQ(std::string(box.begin(), box.end()).find("co-processor"), std::string::npos);
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(secret_box_open("purpose a", box.data(), box.size(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    struct Case {
        const char* what;
        const char* label;
        size_t flip; // byte to change, or SIZE_MAX
        size_t len;
    } cases[] = {
        {"another label", "purpose b", SIZE_MAX, box.size()},
        {"a nonce byte changed", "purpose a", 0, box.size()},
        {"a cipher byte changed", "purpose a", 20, box.size()},
        {"a tag byte changed", "purpose a", box.size() - 1, box.size()},
        {"cut short", "purpose a", SIZE_MAX, box.size() - 1},
        {"shorter than its overhead", "purpose a", SIZE_MAX, SECRET_BOX_OVERHEAD - 1},
    };
    // Each case changes a fresh copy, so a failure comes from that one change and not from an
    // earlier one.
    for(const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> changed = box;
        if(k.flip != SIZE_MAX) changed[k.flip] ^= 0x01;
        std::vector<uint8_t> got(plain.size(), 0xAA);
        // The length is passed apart from the vector, so a cut box is simply a smaller number. For
        // the shortest case, length minus overhead would be -1 and wrap as an unsigned size, so it
        // has to be refused before such a subtraction is used.
        EXPECT_FALSE(secret_box_open(k.label, changed.data(), k.len, got.data(), got.size()));
    }
    // Two seals of the same bytes differ (a fresh nonce each time).
    std::vector<uint8_t> again(box.size());
    ASSERT_TRUE(secret_box_seal("purpose a", reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), again.data(),
                                again.size()));
    // Equal contents therefore cannot be recognised by comparing boxes.
    EXPECT_NE(again, box);
}

TEST(SecretBox, TextFormRoundTripsAndTakesOlderClearText) {
    char text[128];
    ASSERT_TRUE(secret_box_seal_text("token", reinterpret_cast<const uint8_t*>("t0ken"), 5, text, sizeof(text)));
    // rfind with position 0 matches at the very start or not at all, which makes it a prefix test.
    EXPECT_EQ(std::string(text).rfind(SECRET_BOX_TEXT_PREFIX, 0), 0u);
    uint8_t plain[32];
    size_t len = 0;
    ASSERT_TRUE(secret_box_open_text("token", text, plain, sizeof(plain), &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), "t0ken");
    // Text without the prefix is handed back as it stands, so values stored before sealing stay
    // readable.
    ASSERT_TRUE(secret_box_open_text("token", "clear", plain, sizeof(plain), &len));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), len), "clear");
    // Marked as sealed but not holding a box: this fails and does not fall back to clear text.
    EXPECT_FALSE(secret_box_open_text("token", "enc1:!!!!", plain, sizeof(plain), &len));
    EXPECT_FALSE(secret_box_seal_text("token", reinterpret_cast<const uint8_t*>("t0ken"), 5, text, 20)); // no room
}

} // namespace
