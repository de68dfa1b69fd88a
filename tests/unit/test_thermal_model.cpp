// SPDX-License-Identifier: Apache-2.0
// The board's physics on its own: sensors settle, follow load and ambient,
// warm when a fan module stops, hold a pinned value; rotors lag their drive.
// The calibration is checked by closing the loop with the rise curves that
// the fan control applies to each model's two controlling sensors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "board_state.h"
#include "thermal_model.h"

namespace {

using boardsim::Model;
using boardsim::ThermalModel;

// The three fan modules that cool the board. Indices 3 and 4 are the supply fans, driven
// separately in SupplyFans.
constexpr int ALL_MODULES[] = {0, 1, 2};

void drive_modules(ThermalModel &m, double drive) {
    for (int fan : ALL_MODULES)
        m.set_drive(fan, drive);
}

// The whole board at rest after a long time at the given conditions.
ThermalModel settled(Model model, double load, double drive) {
    ThermalModel m(model);
    m.set_load(load);
    drive_modules(m, drive);
    // An hour at fixed conditions is taken as long enough for every sensor and rotor to reach
    // rest. The first test checks this for its conditions.
    m.advance(3600);
    return m;
}

TEST(ThermalModel, ConstantConditions_SettlesAtSteadyTemperature) {
    ThermalModel m = settled(Model::B, 0.5, 0.6);
    for (int s = 0; s < boardsim::SENSOR_COUNT; ++s) {
        EXPECT_NEAR(m.temperature(s), m.steady_temperature(s), 0.01) << "sensor " << s;
        double before = m.temperature(s);
        m.advance(600);
        EXPECT_NEAR(m.temperature(s), before, 0.01) << "sensor " << s << " drifts";
    }
    // With all three modules at the same drive, airflow equals that drive. Losing one module at
    // 0.7 leaves 0.7 * 2 / 3, about 0.467.
    EXPECT_NEAR(m.airflow(), 0.6, 1e-6);
}

TEST(ThermalModel, LoadAndAmbient_MoveEverySensorTheRightWay) {
    ThermalModel base = settled(Model::BR, 0.2, 0.4);
    struct Case {
        const char *what;
        double load;
        double ambient;
        double min_change;  // degrees, at every sensor
        double max_change;
    };
    // Ambient is a pure offset: every sensor moves by exactly its change, within 1e-6, whatever
    // its heat path. Load moves sensors by differing amounts, so only a range is checked. The
    // cases use 25 as the unchanged ambient.
    const Case cases[] = {
        {"ambient up 10", 0.2, 35, 10 - 1e-6, 10 + 1e-6},
        {"ambient down 30", 0.2, -5, -30 - 1e-6, -30 + 1e-6},
        {"load up", 0.9, 25, 5, 60},
        {"load down", 0.0, 25, -20, -0.5},
    };
    for (const Case &c : cases) {
        // A copy of the settled base, so that every case starts from the same state rather than
        // from the one before.
        ThermalModel m = base;
        m.set_load(c.load);
        m.set_ambient(c.ambient);
        m.advance(3600);
        for (int s = 0; s < boardsim::SENSOR_COUNT; ++s) {
            double change = m.temperature(s) - base.temperature(s);
            EXPECT_GE(change, c.min_change) << c.what << ", sensor " << s;
            EXPECT_LE(change, c.max_change) << c.what << ", sensor " << s;
        }
    }
}

TEST(ThermalModel, LoadStep_TemperatureLagsThenArrives) {
    ThermalModel m = settled(Model::B, 0, 0.4);
    double start = m.temperature(5);
    m.set_load(1);
    // Read after set_load, so the target is the steady temperature at full load.
    double target = m.steady_temperature(5);
    m.advance(2);
    double early = m.temperature(5);
    EXPECT_GT(early, start);
    // After 2 s sensor 5 must have covered less than a fifth of its way to the new steady value,
    // showing thermal lag.
    EXPECT_LT(early - start, (target - start) * 0.2) << "no lag";
    m.advance(600);
    EXPECT_NEAR(m.temperature(5), target, 0.1);
}

TEST(ThermalModel, FanModuleLost_NoAirflowFromItAndTheBoardWarms) {
    ThermalModel base = settled(Model::B, 0.5, 0.7);
    struct Case {
        const char *what;
        void (*lose)(ThermalModel &);
    };
    const Case cases[] = {
        {"stalled", [](ThermalModel &m) { m.set_stalled(1, true); }},
        {"removed", [](ThermalModel &m) { m.set_present(1, false); }},
        {"driven at 0", [](ThermalModel &m) { m.set_drive(1, 0); }},
    };
    for (const Case &c : cases) {
        ThermalModel m = base;
        // Each of the three ways leaves module 1 giving no airflow. The other two modules must
        // keep their speed, so only a third of the airflow goes.
        c.lose(m);
        m.advance(600);
        EXPECT_LT(m.rpm(1), 1) << c.what;
        EXPECT_NEAR(m.rpm(0), base.rpm(0), 1) << c.what << ": the other modules run on";
        EXPECT_NEAR(m.airflow(), base.airflow() * 2 / 3, 0.001) << c.what;
        for (int s = 0; s < boardsim::SENSOR_COUNT; ++s)
            EXPECT_GT(m.temperature(s), base.temperature(s) + 2) << c.what << ", sensor " << s;
    }
    // A removed fan stops at once; a stalled one runs down.
    ThermalModel removed = base;
    // Removal zeroes the speed with no time advanced. A stall leaves the rotor coasting, still
    // above 0 one second later.
    removed.set_present(1, false);
    EXPECT_EQ(removed.rpm(1), 0);
    ThermalModel stalled = base;
    stalled.set_stalled(1, true);
    stalled.advance(1);
    EXPECT_GT(stalled.rpm(1), 0);

    // A repaired fan spins up again.
    ThermalModel m = base;
    m.set_stalled(1, true);
    m.advance(60);
    m.set_stalled(1, false);
    m.advance(60);
    EXPECT_NEAR(m.rpm(1), base.rpm(1), 1);
}

TEST(ThermalModel, SupplyFans_FollowTheirDriveWithoutCoolingTheBoard) {
    ThermalModel m = settled(Model::B, 0.5, 0.4);
    // Supply fans 3 and 4 are driven to opposite ends. Sensor 4 must stay within 0.01, so their
    // speed does not enter the board's airflow.
    double before = m.temperature(4);
    m.set_drive(3, 1.0);
    m.set_drive(4, 0.0);
    m.advance(600);
    EXPECT_NEAR(m.rpm(3), ThermalModel::PSU_FAN_FULL_RPM, 1);
    EXPECT_LT(m.rpm(4), 1);
    EXPECT_NEAR(m.temperature(4), before, 0.01);
}

TEST(ThermalModel, Pin_HoldsExactValueAndReleaseReturnsToModel) {
    ThermalModel m = settled(Model::B, 0, 0.4);
    // The pins include both ends of a signed byte and a fraction. EXPECT_EQ demands each value
    // back exactly, not a rounded one.
    const double pins[] = {-10, 0, 45, 127, -128, 36.5};
    for (double pin : pins) {
        m.pin(3, pin);
        m.set_load(1);
        m.advance(120);
        EXPECT_EQ(m.temperature(3), pin);
        EXPECT_TRUE(m.pinned(3));
    }
    // Underneath, the sensor went on warming with the load.
    m.unpin(3);
    EXPECT_FALSE(m.pinned(3));
    EXPECT_EQ(m.temperature(3), m.modelled_temperature(3));
    EXPECT_NEAR(m.temperature(3), m.steady_temperature(3), 0.5);
    EXPECT_EQ(m.temperature(2), m.modelled_temperature(2)) << "another sensor was pinned";
}

TEST(ThermalModel, PinnedSpeed_HeldExactlyAndCountsAsAirflow) {
    ThermalModel m = settled(Model::B, 0, 0.4);
    for (int fan : ALL_MODULES)
        m.pin_rpm(fan, ThermalModel::MODULE_FULL_RPM);
    EXPECT_EQ(m.rpm(0), ThermalModel::MODULE_FULL_RPM);
    // A pinned speed counts at once, with no advance: three modules at full speed give airflow
    // 1.0.
    EXPECT_NEAR(m.airflow(), 1.0, 1e-9);
    m.set_stalled(0, true);
    m.advance(10);
    EXPECT_EQ(m.rpm(0), ThermalModel::MODULE_FULL_RPM) << "a pinned speed ignores the stall";
    m.unpin_rpm(0);
    m.advance(60);
    // Once unpinned, the stall set earlier takes effect and the rotor runs down below 1 rpm within
    // 60 s.
    EXPECT_LT(m.rpm(0), 1);
}

TEST(ThermalModel, SpinUp_LagsTheDriveAndRunDownIsSlower) {
    ThermalModel m = settled(Model::B, 0, 0.0);
    ASSERT_LT(m.rpm(0), 1);
    drive_modules(m, 1.0);
    m.advance(0.5);
    double after_half_second = m.rpm(0);
    EXPECT_GT(after_half_second, 0);
    // From rest at full drive, half a second must leave the rotor below half speed; 15 s brings it
    // within 1 %.
    EXPECT_LT(after_half_second, 0.5 * ThermalModel::MODULE_FULL_RPM);
    m.advance(15);
    EXPECT_NEAR(m.rpm(0), ThermalModel::MODULE_FULL_RPM, 0.01 * ThermalModel::MODULE_FULL_RPM);

    drive_modules(m, 0.0);
    m.advance(0.5);
    double lost_running_down = ThermalModel::MODULE_FULL_RPM - m.rpm(0);
    // Run-down is compared over the same half second: the speed lost from full must be less than
    // the speed spin-up gained.
    EXPECT_LT(lost_running_down, after_half_second) << "run-down not slower than spin-up";
}

TEST(ThermalModel, LongAdvance_SameAsManySmallSteps) {
    ThermalModel one = settled(Model::B, 0, 0.4);
    ThermalModel many = one;
    one.set_load(1);
    many.set_load(1);
    one.advance(90);
    // 900 steps of 0.1 s against one 90 s step. The sensors must agree within 0.05, so results do
    // not depend on how time is cut.
    for (int i = 0; i < 900; ++i)
        many.advance(0.1);
    for (int s = 0; s < boardsim::SENSOR_COUNT; ++s)
        EXPECT_NEAR(one.temperature(s), many.temperature(s), 0.05) << "sensor " << s;
}

// The fan control's rise curve: 40 % up to the floor temperature, then the
// slope per degree, 100 % at the top.
int rise_duty(int temp, int floor, int slope) {
    // Example for model B's first sensor (floor 31, slope 4): 36 degrees gives 40 + 4 * 5 = 60 %;
    // 46 gives 100 after clamping; anything up to 31 gives 40.
    return std::clamp(40 + slope * (temp - floor), 40, 100);
}

struct Controlled {
    Model model;
    int sensor[2];
    int floor[2];
    int slope;
};

// Model B is controlled by sensors 4 and 5, with floors 31 and 50 and slope 4; BR by sensors 2 and
// 3, with floors 29 and 45 and slope 3.
const Controlled CONTROLLED[] = {
    {Model::B, {4, 5}, {31, 50}, 4},
    {Model::BR, {2, 3}, {29, 45}, 3},
};

// Runs the board under a rise-curve controller every two seconds, as the
// fan control does, and returns the duties of the last minute.
std::pair<int, int> closed_loop(ThermalModel &m, const Controlled &c, double seconds) {
    // Start inverted, so that the first recorded duty replaces both ends.
    int low = 100, high = 0;
    for (double t = 0; t < seconds; t += 2) {
        int duty = 0;
        for (int i = 0; i < 2; ++i) {
            // Rounded to a whole degree before the curve, so the controller sees integer
            // temperatures.
            int temp = static_cast<int>(std::lround(m.temperature(c.sensor[i])));
            // The higher of the two sensors' duties drives all three modules.
            duty = std::max(duty, rise_duty(temp, c.floor[i], c.slope));
        }
        // The percentage passes through an 8-bit PWM value by integer division. Example: 45 gives
        // 45 * 255 / 100 = 114, then 114 / 255 = 0.447 rather than 0.45.
        drive_modules(m, duty * 255 / 100 / 255.0);
        m.advance(2);
        // Only the last 60 s count: for 600 s, the 30 duties from t = 540 to 598.
        if (t >= seconds - 60) {
            low = std::min(low, duty);
            high = std::max(high, duty);
        }
    }
    return {low, high};
}

// A NaN or an infinity taken once would spread through every sensor at the
// next step and stay: the model refuses them and goes on as it was.
TEST(ThermalModel, NonFiniteInput_RefusedAndTheModelGoesOn) {
    constexpr double NOT_FINITE[] = {std::nan(""), INFINITY, -INFINITY};
    ThermalModel m(Model::B);
    m.advance(10);
    // A copy kept as the reference for every value the refused inputs must leave unchanged.
    const ThermalModel before = m;
    for (double x : NOT_FINITE) {
        SCOPED_TRACE(x);
        EXPECT_FALSE(m.set_load(x));
        EXPECT_FALSE(m.set_ambient(x));
        EXPECT_FALSE(m.pin(0, x));
        EXPECT_FALSE(m.set_drive(1, x));
        EXPECT_FALSE(m.pin_rpm(2, x));
        // advance returns nothing to check here. Its refusal shows as the time left unchanged
        // below.
        m.advance(x);
    }
    EXPECT_EQ(m.time(), before.time());
    EXPECT_EQ(m.load(), before.load());
    EXPECT_EQ(m.ambient(), before.ambient());
    EXPECT_FALSE(m.pinned(0));
    EXPECT_FALSE(m.rpm_pinned(2));
    EXPECT_EQ(m.drive(1), before.drive(1));
    // A minute later every sensor must still be finite, and a finite load is accepted again.
    m.advance(60);
    for (int s = 0; s < boardsim::SENSOR_COUNT; ++s)
        EXPECT_TRUE(std::isfinite(m.temperature(s))) << "sensor " << s;
    EXPECT_TRUE(m.set_load(0.5));
    EXPECT_EQ(m.load(), 0.5);
}

TEST(ThermalModel, Calibration_IdleOnTheFloorFullLoadSettlesHighFanLossShows) {
    for (const Controlled &c : CONTROLLED) {
        // Settled at drive 0.4, the idle duty of 40 %, so the idle sensors must sit 1 to 6 degrees
        // below their floors. The loop must then hold 40 % throughout.
        ThermalModel m = settled(c.model, 0, 0.4);
        for (int i = 0; i < 2; ++i) {
            double t = m.temperature(c.sensor[i]);
            EXPECT_LE(t, c.floor[i] - 1) << "idle sensor " << c.sensor[i] << " off the floor";
            EXPECT_GE(t, c.floor[i] - 6) << "idle sensor " << c.sensor[i] << " far below";
        }
        auto [idle_low, idle_high] = closed_loop(m, c, 600);
        EXPECT_EQ(idle_low, 40);
        EXPECT_EQ(idle_high, 40);

        m.set_load(1);
        auto [full_low, full_high] = closed_loop(m, c, 1800);
        EXPECT_GE(full_low, 80) << "full load";
        EXPECT_LE(full_high - full_low, 8) << "full load does not settle";

        // The stall is applied to the board as the full-load loop left it. The loop must then run
        // every duty of its last minute above the highest full-load duty, while each sensor stays
        // below 85.
        m.set_stalled(0, true);
        auto [lost_low, lost_high] = closed_loop(m, c, 1800);
        EXPECT_GT(lost_low, full_high) << "losing a fan module does not show";
        for (int s = 0; s < boardsim::SENSOR_COUNT; ++s)
            EXPECT_LT(m.temperature(s), 85) << "sensor " << s << " at its warning limit";
    }
}

}  // namespace
