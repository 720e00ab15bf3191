/*
 * Checks which events the input service publishes for key calls and for raw 4-byte messages, at
 * which tick and in which order. The timing test is a table: play runs each row against a new
 * service on a test clock, applies the actions at their times and returns the journal for an exact
 * comparison. The other tests run without the test clock and wait for an expected number of events
 * instead. They cover the order of the switch cell and the key events, the rejection of malformed
 * messages, and the name lookups.
 */
#include "input_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using input_test::InputService;
using input_test::Recorded;
using kivo_test::LogCapture;
using kivo_test::ManualClock;
using kivo_test::wait_until;

namespace {

enum class Act { Press, Release, Toggle, Message };

// The key counts only for the three key acts and the bytes only for Message. Rows that leave out
// the last member get an empty vector.
struct Action {
    uint32_t at;
    Act act;
    InputKey key;
    std::vector<uint8_t> message;
};

// Byte 0 is the device, byte 1 is zero, and bytes 2 and 3 hold the button and the action. The
// values are not checked here.
std::vector<uint8_t> button(InputButton button, InputAction action) {
    return {InputDeviceButton, 0, static_cast<uint8_t>(button), static_cast<uint8_t>(action)};
}
std::vector<uint8_t> switch_to(uint8_t position) {
    return {InputDeviceSwitch, 0, position, 0};
}
// The delta travels as two's complement, low byte first: -3 becomes 0xFFFD and is sent as FD FF.
std::vector<uint8_t> encoder(int16_t delta) {
    auto raw = static_cast<uint16_t>(delta);
    return {InputDeviceEncoder, 0, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)};
}

Action message(uint32_t at, std::vector<uint8_t> bytes) {
    // InputKeyMAX only fills the field; apply_action does not read the key of a Message.
    return {at, Act::Message, InputKeyMAX, std::move(bytes)};
}

void apply_action(Input* input, const Action& action) {
    switch(action.act) {
    case Act::Press:
        input_key_press(input, action.key);
        break;
    case Act::Release:
        input_key_release(input, action.key);
        break;
    case Act::Toggle:
        input_key_toggle(input, action.key);
        break;
    case Act::Message:
        // Enters where a received payload would, and in the caller's thread, so no link is needed.
        input_intercom_rx_callback(action.message.data(), action.message.size(), input);
        break;
    }
}

struct TimingCase {
    const char* name;
    std::vector<Action> actions;
    std::vector<Recorded> expected;
};

// Leaves 200 ms after the last release in the table (at 1000), so a repeat timer that kept running
// would add an event at 1050 and fail the comparison.
constexpr uint32_t run_until = 1200;

/* Moves the test clock to every action and every 50 ms; after each step the
 * events due by then must have been published. */
std::vector<Recorded> play(const TimingCase& c) {
    // Declared before the service, so that start_ is already taken from the test clock, and
    // destroyed after it.
    ManualClock clock;
    InputService service;
    // A set sorts the moments and merges equal ones: an action at 200 shares the regular step,
    // while one at 299 adds a step between 250 and 300.
    std::set<uint32_t> moments;
    for(uint32_t t = 0; t <= run_until; t += 50) moments.insert(t);
    for(const auto& action : c.actions) moments.insert(action.at);
    uint32_t now = 0;
    for(uint32_t t : moments) {
        clock.advance(t - now);
        now = t;
        // Actions with the same time run in table order, after the clock has reached that time.
        for(const auto& action : c.actions) {
            if(action.at == t) apply_action(service.input, action);
        }
        // Counts the expected events up to t. For the short press this gives 1 from 0 to 150 and 3
        // from 200 on. A timeout is not reported here; the missing event shows up when the caller
        // compares the lists.
        size_t due = std::count_if(c.expected.begin(), c.expected.end(), [t](const Recorded& e) { return e.at <= t; });
        wait_until([&] { return service.events().size() >= due; }, 2000);
        // The loop carries out its timer requests after the callback: let it
        // sleep again before the clock moves on.
        kivo_test::wait_blocked(service.id());
    }
    return service.events();
}

TEST(Input, Timing) {
    // Long is expected 300 ms after the press and repeats every 150 ms after that: 450, 600, 750,
    // 900 for a press at 0. Short comes just before Release and only if Long has not been
    // published, so 299 gives Short and 300 gives Long. The sequence number is fixed at the press
    // and shared by all events of that press, even when another key is pressed in between. Encoder
    // deltas above zero give Up; zero and below give Down.
    const TimingCase cases[] = {
        {"short press",
         {{0, Act::Press, InputKeyOk}, {200, Act::Release, InputKeyOk}},
         {{InputKeyOk, InputTypePress, 1, 0}, {InputKeyOk, InputTypeShort, 1, 200}, {InputKeyOk, InputTypeRelease, 1, 200}}},
        {"one second: long, then repeats",
         {{0, Act::Press, InputKeyOk}, {1000, Act::Release, InputKeyOk}},
         {{InputKeyOk, InputTypePress, 1, 0},
          {InputKeyOk, InputTypeLong, 1, 300},
          {InputKeyOk, InputTypeRepeat, 1, 450},
          {InputKeyOk, InputTypeRepeat, 1, 600},
          {InputKeyOk, InputTypeRepeat, 1, 750},
          {InputKeyOk, InputTypeRepeat, 1, 900},
          {InputKeyOk, InputTypeRelease, 1, 1000}}},
        {"released just before the long boundary",
         {{0, Act::Press, InputKeyBack}, {299, Act::Release, InputKeyBack}},
         {{InputKeyBack, InputTypePress, 1, 0},
          {InputKeyBack, InputTypeShort, 1, 299},
          {InputKeyBack, InputTypeRelease, 1, 299}}},
        {"released at the long boundary",
         {{0, Act::Press, InputKeyBack}, {300, Act::Release, InputKeyBack}},
         {{InputKeyBack, InputTypePress, 1, 0},
          {InputKeyBack, InputTypeLong, 1, 300},
          {InputKeyBack, InputTypeRelease, 1, 300}}},
        {"toggle",
         {{100, Act::Toggle, InputKeyStart}},
         {{InputKeyStart, InputTypePress, 1, 100},
          {InputKeyStart, InputTypeShort, 1, 100},
          {InputKeyStart, InputTypeRelease, 1, 100}}},
        {"two keys keep their own sequence and timers",
         {{0, Act::Press, InputKeyOk},
          {100, Act::Press, InputKeyBack},
          {200, Act::Release, InputKeyOk},
          {450, Act::Release, InputKeyBack}},
         {{InputKeyOk, InputTypePress, 1, 0},
          {InputKeyBack, InputTypePress, 2, 100},
          {InputKeyOk, InputTypeShort, 1, 200},
          {InputKeyOk, InputTypeRelease, 1, 200},
          {InputKeyBack, InputTypeLong, 2, 400},
          {InputKeyBack, InputTypeRelease, 2, 450}}},
        {"button messages",
         {message(0, button(InputButtonStart, InputActionPress)), message(100, button(InputButtonStart, InputActionRelease))},
         {{InputKeyStart, InputTypePress, 1, 0},
          {InputKeyStart, InputTypeShort, 1, 100},
          {InputKeyStart, InputTypeRelease, 1, 100}}},
        {"encoder: one step per message, whatever the delta",
         {message(0, encoder(5)), message(50, encoder(0)), message(100, encoder(-3)), message(150, encoder(32767))},
         {{InputKeyUp, InputTypePress, 1, 0},
          {InputKeyUp, InputTypeShort, 1, 0},
          {InputKeyUp, InputTypeRelease, 1, 0},
          {InputKeyDown, InputTypePress, 2, 50},
          {InputKeyDown, InputTypeShort, 2, 50},
          {InputKeyDown, InputTypeRelease, 2, 50},
          {InputKeyDown, InputTypePress, 3, 100},
          {InputKeyDown, InputTypeShort, 3, 100},
          {InputKeyDown, InputTypeRelease, 3, 100},
          {InputKeyUp, InputTypePress, 4, 150},
          {InputKeyUp, InputTypeShort, 4, 150},
          {InputKeyUp, InputTypeRelease, 4, 150}}},
        {"switch moved to position 3",
         {message(0, switch_to(3))},
         {{InputKeyApps, InputTypePress, 1, 0}, {InputKeyApps, InputTypeShort, 1, 0}, {InputKeyApps, InputTypeRelease, 1, 0}}},
    };
    // Each row gets its own service, which is why the sequence numbers start at 1 in all of them.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c), c.expected);
    }
}

// Writes into the same text journal as the events, which makes the order of cell changes and key
// events visible.
void note_switch(const void* value, void* context) {
    static_cast<InputService*>(context)->note("switch " + std::to_string(*static_cast<const uint8_t*>(value)));
}

TEST(Input, SwitchCellChangesBeforeThePress) {
    InputService service;
    KivoState* cell = input_get_switch_pos(service.input);
    // Subscribing reports the current value at once, hence the first entry of the expected
    // journal.
    KivoStateSub* sub = kivo_state_subscribe(cell, note_switch, &service);
    input_key_toggle(service.input, InputKeySettings);
    // A toggle yields Press, Short and Release, so three events mean that it has been carried out
    // in full.
    ASSERT_TRUE(wait_until([&] { return service.events().size() == 3; }));
    input_key_toggle(service.input, InputKeyOk); // not a switch key: the cell stays
    ASSERT_TRUE(wait_until([&] { return service.events().size() == 6; }));
    kivo_state_unsubscribe(sub);
    const std::vector<std::string> expected = {
        "switch 5", // no position yet
        "switch 4",
        "event InputKeySettings InputTypePress",
        "event InputKeySettings InputTypeShort",
        "event InputKeySettings InputTypeRelease",
        "event InputKeyOk InputTypePress",
        "event InputKeyOk InputTypeShort",
        "event InputKeyOk InputTypeRelease",
    };
    EXPECT_EQ(service.notes(), expected);
}

TEST(Input, BadMessagesAreDropped) {
    InputService service;
    LogCapture log;
    // Two wrong lengths, then a button, an action and two switch positions just past or far past
    // their range, then an unknown device.
    const std::vector<uint8_t> bad[] = {
        {InputDeviceButton, 0, InputButtonOk},
        {InputDeviceButton, 0, InputButtonOk, InputActionPress, 0},
        {InputDeviceButton, 0, 3, InputActionPress},
        {InputDeviceButton, 0, InputButtonOk, 2},
        {InputDeviceSwitch, 0, 5, 0},
        {InputDeviceSwitch, 0, 255, 0},
        {7, 0, 0, 0}, // another device: ignored
    };
    for(const auto& bytes : bad) input_intercom_rx_callback(bytes.data(), bytes.size(), service.input);
    // Gives the empty message a valid pointer, so that only its size is wrong.
    uint8_t none = 0;
    input_intercom_rx_callback(&none, 0, service.input);
    // The valid message goes last. Its three events must be the only ones and its key must come
    // first, so an earlier message that got through would be noticed.
    auto good = switch_to(1);
    input_intercom_rx_callback(good.data(), good.size(), service.input);
    ASSERT_TRUE(wait_until([&] { return service.events().size() == 3; }));
    EXPECT_EQ(service.events().front().key, InputKeyCustom);
    std::string text = log.text();
    EXPECT_NE(text.find("Message of 3 bytes dropped"), std::string::npos);
    EXPECT_NE(text.find("Message of 5 bytes dropped"), std::string::npos);
    EXPECT_NE(text.find("Message of 0 bytes dropped"), std::string::npos);
    // The log shows the rejected bytes in hex; here the third byte, button 3, is out of range.
    EXPECT_NE(text.find("Message 00 00 03 00 dropped: value out of range"), std::string::npos);
    EXPECT_NE(text.find("Message 00 00 00 02 dropped: value out of range"), std::string::npos);
    EXPECT_NE(text.find("Message 01 00 05 00 dropped: value out of range"), std::string::npos);
    EXPECT_NE(text.find("Message 01 00 FF 00 dropped: value out of range"), std::string::npos);
    // The cell must hold the position of the valid message and not one of the rejected 5 or 255.
    uint8_t position = 0;
    kivo_state_get(input_get_switch_pos(service.input), &position);
    EXPECT_EQ(position, InputSwitchPositionStatus);
}

TEST(Input, Names) {
    EXPECT_STREQ(input_get_key_name(InputKeyUp), "InputKeyUp");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
    // The MAX values have no name and must end the process; the death test runs the call in a
    // child process, so the other tests go on.
    EXPECT_DEATH(input_get_key_name(InputKeyMAX), "");
    EXPECT_DEATH(input_get_type_name(InputTypeMAX), "");
}

} // namespace
