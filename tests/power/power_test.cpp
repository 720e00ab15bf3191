/* The power service's arithmetic: state of charge, battery states, power
 * delivery capability parsing and request selection. */
#include "kivo_test.h"

#include <power_i.h>
#include <power_usb_pd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(PowerCharge, TableEndsAndCurrentWeighting) {
    const struct {
        uint32_t mv;
        int32_t ma;
        bool charging;
        uint8_t percent;
    } cases[] = {
        // At or below the first entry, at or above the last.
        {2600, -300, false, 0},
        {2000, -300, false, 0},
        {4200, -300, false, 100},
        {4500, -2500, false, 100},
        {3000, 500, true, 0},
        {4300, 2500, true, 100},
        // 300 mA: the low-current table alone; 2500 mA: the high-current one.
        {3707, -300, false, 50},
        {3563, -2500, false, 50},
        {3777, 300, true, 50},
        {3892, 2500, true, 50},
        // Between two entries (linear), and halfway between the two tables:
        // low 3600 -> 41.8 %, high 3600 -> 53.6 %, at 1400 mA -> 47.7 %.
        {3600, -1400, false, 47},
        // Charging with no current counts as discharging; below 300 mA the
        // weighting goes past the low table: 50 + (65.1 - 50) * -300 / 2200.
        {3707, 0, true, 47},
        // Large current beyond the high table is extrapolated and capped.
        {4100, -5000, false, 100},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(int(power_get_battery_charge(c.mv, c.ma, c.charging)), int(c.percent))
            << c.mv << " mV " << c.ma << " mA " << (c.charging ? "charging" : "discharging");
    }
}

TEST(PowerTemperature, ThermistorAtItsNominalResistance) {
    // 59.2 % of the reference is the 10 kOhm point: 25 degrees.
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.22f), 25.0f, 0.2f);
    EXPECT_GT(power_get_temperature_battery_celsius(50.0f), 35.0f); // warmer: lower resistance
}

class BatteryStates : public testing::Test {
protected:
    void SetUp() override {
        power_ = {};
        power_.event_pubsub = kivo_pubsub_alloc();
        subscription_ = kivo_pubsub_subscribe(power_.event_pubsub, on_event, this);
    }
    void TearDown() override {
        kivo_pubsub_unsubscribe(power_.event_pubsub, subscription_);
        kivo_pubsub_free(power_.event_pubsub);
    }
    static void on_event(const void* message, void* context) {
        static_cast<BatteryStates*>(context)->events_.push_back(static_cast<const PowerEvent*>(message)->type);
    }

    Power power_;
    KivoPubSubSubscription* subscription_ = nullptr;
    std::vector<uint8_t> events_;
};

TEST_F(BatteryStates, TransitionsWithHysteresisAndEventOrder) {
    const struct {
        PowerBatteryState from;
        uint32_t mv;
        bool charging;
        PowerBatteryState to;
    } cases[] = {
        {PowerBatteryStateNormal, 3200, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateLow, 3400, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3000, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3200, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3600, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 2900, true, PowerBatteryStateNormal},
    };
    static const uint8_t stops[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop, PowerEventBatteryCriticalStop};
    static const uint8_t starts[] = {
        PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};
    for(const auto& c : cases) {
        power_.battery_state = c.from;
        events_.clear();
        power_battery_state_update(&power_, c.mv, c.charging);
        EXPECT_EQ(power_.battery_state, c.to) << power_battery_state_name(c.from) << " at " << c.mv;
        std::vector<uint8_t> expected;
        if(c.from != c.to) expected = {stops[c.from], starts[c.to]};
        EXPECT_EQ(events_, expected) << power_battery_state_name(c.from) << " at " << c.mv;
    }
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(7)), "Unknown");
}

uint32_t fixed_pdo(uint32_t mv, uint32_t ma) {
    return (mv / 50) << 10 | (ma / 10);
}

uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return 3U << 30 | (max_mv / 100) << 17 | (min_mv / 100) << 8 | (ma / 50);
}

TEST(PowerPd, CapabilityParsing) {
    PowerPdInfo info = {};
    const uint32_t objects[] = {
        fixed_pdo(5000, 3000),
        0x3FF | (9000 / 50) << 10, // a current field above 300 is capped at 3 A
        1U << 30,                  // battery supply: skipped, but keeps its position
        pps_pdo(3300, 11000, 3000),
        3U << 30 | 1U << 28,       // another augmented kind: skipped
        3U << 30 | (210 << 17) | (50 << 8) | 100, // PPS with 5 A: capped at 3 A
    };
    power_usb_pd_parse_capabilities(&info, objects, 6);
    ASSERT_EQ(info.cap_number, 4);
    EXPECT_TRUE(info.cap[0].is_fixed);
    EXPECT_EQ(info.cap[0].voltage_min, 5000);
    EXPECT_EQ(info.cap[0].voltage_max, 5000);
    EXPECT_EQ(info.cap[0].current_max, 3000);
    EXPECT_EQ(info.cap[0].pdo_id, 1);
    EXPECT_EQ(info.cap[1].voltage_max, 9000);
    EXPECT_EQ(info.cap[1].current_max, 3000);
    EXPECT_FALSE(info.cap[2].is_fixed);
    EXPECT_EQ(info.cap[2].pdo_id, 4);
    EXPECT_EQ(info.cap[2].voltage_min, 3300);
    EXPECT_EQ(info.cap[2].voltage_max, 11000);
    EXPECT_EQ(info.cap[2].current_max, 3000);
    EXPECT_EQ(info.cap[3].pdo_id, 6);
    EXPECT_EQ(info.cap[3].voltage_max, 21000);
    EXPECT_EQ(info.cap[3].current_max, 3000);

    // At most seven objects are looked at.
    uint32_t many[9];
    for(auto& object : many) object = fixed_pdo(5000, 1000);
    power_usb_pd_parse_capabilities(&info, many, 9);
    EXPECT_EQ(info.cap_number, 7);
}

TEST(PowerPd, RequestSelection) {
    PowerPdInfo info = {};
    const uint32_t objects[] = {
        fixed_pdo(5000, 3000), fixed_pdo(9000, 2000), fixed_pdo(9000, 3000), pps_pdo(3300, 11000, 3000),
        pps_pdo(3300, 16000, 2000),
    };
    power_usb_pd_parse_capabilities(&info, objects, 5);
    const struct {
        uint16_t mv;
        uint16_t ma;
        int pdo; // 0: none
    } cases[] = {
        {9000, 0, 3},     // the last exact fixed one
        {9000, 2500, 3},
        {9000, 1500, 3},
        {5000, 0, 1},
        {12000, 0, 5},    // no fixed: the last PPS whose range holds it
        {10000, 2500, 4}, // the last PPS with enough current
        {20000, 0, 0},
        {5000, 3500, 0},
        {3000, 0, 0},
    };
    for(const auto& c : cases) {
        const PowerPdCap* cap = power_usb_pd_select(&info, c.mv, c.ma);
        EXPECT_EQ(cap ? cap->pdo_id : 0, c.pdo) << c.mv << " mV " << c.ma << " mA";
    }
    // A source with 5 V only offers nothing else.
    const uint32_t only5[] = {fixed_pdo(5000, 3000)};
    power_usb_pd_parse_capabilities(&info, only5, 1);
    EXPECT_EQ(power_usb_pd_select(&info, 9000, 0), nullptr);
}

} // namespace
