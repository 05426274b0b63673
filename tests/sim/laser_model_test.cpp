// The laser-like model, read over the wire as a client reads it: the current
// ramps, the laser heats up and cools down, readings carry noise that a seed
// repeats, and the static model stays exact. The heat's figures on the unit's
// own clock: a laser switched on stays within a TEC window.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <vector>

#include "pty_client.h"
#include "sim/simulator.h"
#include "sim/unit.h"

namespace kalvix::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PATIENCE;
using testing::PtyClient;

const std::string ESC = "\x1b";
const LaserModel DEFAULTS;
// The static model's fixed values at rest.
constexpr double BOARD_TEMPERATURE = 30.0;
constexpr double TEC_TARGET = 25.0;
// The simulator times a line from the start of the serving round that reads
// it, which may lie a little before the line arrived.
constexpr double CLOCK_SLACK_SECONDS = 0.005;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A client of unit 3 in binary mode.
class Unit3 {
  public:
    explicit Unit3(const Simulator& sim) : _client(sim.slavePath()) {}

    void send(const std::string& line, std::size_t replyLength) {
        const std::string echo = "03" + line + "\r";
        const std::string got = _client.exchange(ESC + echo, echo.size() + replyLength);
        ASSERT_EQ(got.substr(0, echo.size()), echo);
    }

    double read(const std::string& command) {
        const std::optional<float> value = _client.readFloat("03" + command);
        EXPECT_TRUE(value) << "no good float reply to " << command;
        return value ? *value : std::nan("");
    }

    // Reads `command` until `done` holds for a reading; returns the last one.
    template <class Done>
    double readUntil(const std::string& command, Done done, Clock::duration limit = PATIENCE) {
        const auto deadline = Clock::now() + limit;
        double reading = read(command);
        while (!done(reading) && Clock::now() < deadline) reading = read(command);
        return reading;
    }

  private:
    PtyClient _client;
};

SimConfig laserBus(LaserModel laser, double tecTimeConstant = 2.0, std::uint64_t seed = 1) {
    SimConfig config = SimConfig::bus({3});
    config.defaults.binaryMode = true;
    config.laser = laser;
    config.tecTimeConstantSeconds = tecTimeConstant;
    config.seed = seed;
    return config;
}

// Within `band` of `target`, with a margin for the float on the wire.
bool near(double reading, double target, double band) {
    return std::abs(reading - target) <= band + std::abs(target) * 1e-6;
}

TEST(LaserModel, TheCurrentRampsToItsTargetAndBackToZero) {
    LaserModel laser;
    laser.rampMilliampsPerSecond = 2000.0;  // 1500 mA in 0.75 s
    Simulator sim(laserBus(laser));
    Unit3 unit(sim);
    const double noise = laser.currentNoiseMilliamps;
    const double rampSeconds = 1500.0 / laser.rampMilliampsPerSecond;

    unit.send("LCT1500", 5);
    EXPECT_EQ(unit.read("LCA"), 0.0) << "an output that is off reads exactly 0";
    const auto on = Clock::now();
    unit.send("LR", 1);
    const double first = unit.read("LCA");
    const double firstAfter = seconds(Clock::now() - on);
    // Bounded by the time the reading took, not by a fixed figure: on a busy
    // machine the first reading may come late in the ramp.
    EXPECT_LE(first, laser.rampMilliampsPerSecond * firstAfter + noise) << "the current jumped";

    const double reached =
        unit.readUntil("LCA", [&](double mA) { return near(mA, 1500.0, noise); });
    const double reachedAfter = seconds(Clock::now() - on);
    EXPECT_TRUE(near(reached, 1500.0, noise)) << reached;
    // A reading within the noise of 1500 may come from a true current twice
    // the noise below it.
    EXPECT_GE(reachedAfter,
              (1500.0 - 2 * noise) / laser.rampMilliampsPerSecond - CLOCK_SLACK_SECONDS)
        << "faster than the ramp";
    // The ramp began before the first reading came back; once it is over the
    // current stands at its target and reads the target give or take the noise.
    while (seconds(Clock::now() - on) < firstAfter + rampSeconds) unit.read("LCA");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(near(unit.read("LCA"), 1500.0, noise));
    EXPECT_GT(unit.read("LPET"), 0.0);

    const auto off = Clock::now();
    unit.send("LS", 1);
    const double falling = unit.read("LCA");
    EXPECT_GE(falling, 1500.0 - noise -
                           laser.rampMilliampsPerSecond *
                               (seconds(Clock::now() - off) + CLOCK_SLACK_SECONDS))
        << "the current dropped";
    EXPECT_EQ(unit.readUntil("LCA", [](double mA) { return mA == 0.0; }), 0.0);
    EXPECT_GE(seconds(Clock::now() - off), rampSeconds - CLOCK_SLACK_SECONDS)
        << "faster than the ramp";
    EXPECT_EQ(unit.read("LPET"), 0.0);
    EXPECT_EQ(unit.read("LPCA"), 0.0);
}

// LPET and LPCA in the device's units, as the panel's rows read them: LPET in
// W as it comes, LPCA in uA (shown divided by 1000, in mA). A laser diode gives
// about 1 W per A above its threshold, at most a few W, and its monitor
// photodiode a few tenths of a mA to a few mA that follow the power.
TEST(LaserModel, PowerAndPhotoCurrentReadInTheDevicesUnits) {
    LaserModel laser;
    laser.rampMilliampsPerSecond = 20000.0;  // 10 A in 0.5 s
    Simulator sim(laserBus(laser));
    Unit3 unit(sim);
    const double noise = laser.currentNoiseMilliamps;
    struct Reading {
        double amperes, watts, microamperes;
    };
    const auto readAt = [&](int milliamps) {
        unit.send("LCT" + std::to_string(milliamps), 5);
        const double current =
            unit.readUntil("LCA", [&](double mA) { return near(mA, milliamps, noise); });
        EXPECT_TRUE(near(current, milliamps, noise)) << current;
        return Reading{current / 1000.0, unit.read("LPET"), unit.read("LPCA")};
    };
    unit.send("LR", 1);
    std::vector<Reading> readings;
    for (const int milliamps : {500, 1200, 2000, 2500}) readings.push_back(readAt(milliamps));

    for (std::size_t i = 0; i < readings.size(); ++i) {
        const Reading& at = readings[i];
        SCOPED_TRACE(::testing::Message() << at.amperes << " A");
        EXPECT_GT(at.watts, 0.0);
        EXPECT_LE(at.watts, 5.0);
        EXPECT_GE(at.microamperes, 200.0);
        EXPECT_LE(at.microamperes, 5000.0);
        if (i == 0) continue;
        const Reading& before = readings[i - 1];
        const double wattsPerAmpere = (at.watts - before.watts) / (at.amperes - before.amperes);
        EXPECT_GT(wattsPerAmpere, 0.7);
        EXPECT_LT(wattsPerAmpere, 1.3);
        EXPECT_GT(at.microamperes, before.microamperes) << "the photo current does not rise";
    }
    // The issue's case: 1.2 A gives about 1 W once past the threshold.
    EXPECT_GT(readings[1].watts, 0.8);
    EXPECT_LT(readings[1].watts, 1.2);
    // Far beyond the unit's current limit the output levels off.
    const Reading beyond = readAt(10000);
    EXPECT_LE(beyond.watts, 5.0);
    EXPECT_LE(beyond.microamperes, 5000.0);
}

TEST(LaserModel, TheCurrentHeatsTheLaserUntilTheTecPullsItBack) {
    // A quick ramp (0.3 s), TEC (0.3 s) and mount (0.1 s), and the heat of
    // kalvix-sim --heat 2, so that the heat peaks near 1.5 K and is gone again
    // within about 2 s.
    LaserModel laser;
    laser.rampMilliampsPerSecond = 5000.0;
    laser.heatKelvinPerAmpere = 2.0;
    laser.heatLagSeconds = 0.1;
    Simulator sim(laserBus(laser, 0.3));
    Unit3 unit(sim);
    const double noise = laser.temperatureNoiseKelvin;
    const double settled = 2 * noise;
    EXPECT_TRUE(near(unit.read("1TA"), TEC_TARGET, noise));

    struct Swing {
        const char* line;
        double sign;  // +1: the laser warms, -1: it cools
    };
    for (const Swing& swing : {Swing{"LR", +1.0}, Swing{"LS", -1.0}}) {
        SCOPED_TRACE(swing.line);
        unit.send("LCT1500", 5);
        unit.send(swing.line, 1);
        double furthest = 0.0;
        const double last = unit.readUntil("1TA", [&](double kelvin) {
            const double away = (kelvin - TEC_TARGET) * swing.sign;
            furthest = std::max(furthest, away);
            return furthest > 1.0 && std::abs(kelvin - TEC_TARGET) <= settled;
        });
        EXPECT_GT(furthest, 1.0) << "the temperature hardly moved";
        EXPECT_LT(furthest, 1500.0 / 1000.0 * laser.heatKelvinPerAmpere + noise)
            << "more than the whole heat of the current";
        EXPECT_LE(std::abs(last - TEC_TARGET), settled) << "the TEC did not pull it back";
    }
}

// The default model's heat through a laser-on and a laser-off, on the unit's
// own clock (no pty, no wall clock: the figures are the model's, exactly),
// against the README's limits example: a TEC window of 0.2 K held for 5 s and
// currents up to 2 A. 1TA moves, but it never leaves the window at 1.5 A, and
// at 2 A (reading noise included) for less than the settle time.
TEST(LaserModel, ALaserSwitchedOnOrOffStaysWithinItsTecWindow) {
    constexpr double WINDOW = 0.2;
    constexpr double SETTLE_SECONDS = 5.0;
    constexpr double STEP_SECONDS = 0.01;
    constexpr double WATCH_SECONDS = 20.0;
    // A ramp that no driver comes near: the current jumps.
    constexpr double AT_ONCE = 1e9;
    struct Case {
        const char* what;
        double milliamps;
        double rampMilliampsPerSecond;
    };
    const Case cases[] = {
        {"1.5 A along the default ramp", 1500.0, DEFAULTS.rampMilliampsPerSecond},
        {"1.5 A at once", 1500.0, AT_ONCE},
        {"2 A along the default ramp", 2000.0, DEFAULTS.rampMilliampsPerSecond},
        {"2 A at once", 2000.0, AT_ONCE},
    };
    const SimConfig bus;
    for (const Case& c : cases) {
        LaserModel laser = DEFAULTS;
        laser.rampMilliampsPerSecond = c.rampMilliampsPerSecond;
        Unit unit(3, bus.defaults, bus.tecTimeConstantSeconds, laser, bus.seed);
        SteadyTime now = SteadyTime{} + std::chrono::hours(1);
        unit.setValue("LCT", c.milliamps, now);
        const double rampSeconds = c.milliamps / c.rampMilliampsPerSecond;
        for (const bool on : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (on ? ", on" : ", off"));
            unit.setValue("L", on, now);
            const double sign = on ? 1.0 : -1.0;
            double furthest = 0.0;
            double outside = 0.0;
            double longestOutside = 0.0;
            double lastBeyondSettled = 0.0;
            for (double t = STEP_SECONDS; t <= WATCH_SECONDS; t += STEP_SECONDS) {
                now += std::chrono::duration_cast<SteadyTime::duration>(
                    std::chrono::duration<double>(STEP_SECONDS));
                const double rise = std::get<double>(*unit.value("1TA", now)) - TEC_TARGET;
                furthest = std::max(furthest, rise * sign);
                // Out of the window as the panel may read it, noise and all.
                outside = std::abs(rise) + laser.temperatureNoiseKelvin > WINDOW
                              ? outside + STEP_SECONDS
                              : 0.0;
                longestOutside = std::max(longestOutside, outside);
                if (std::abs(rise) > 0.05) lastBeyondSettled = t;
            }
            EXPECT_GT(furthest, 0.05) << "1TA does not follow the current";
            EXPECT_LE(furthest, 0.3);
            if (c.milliamps <= 1500.0) {
                EXPECT_EQ(longestOutside, 0.0);
            } else {
                EXPECT_LT(longestOutside, SETTLE_SECONDS);
            }
            EXPECT_LE(lastBeyondSettled, rampSeconds + 5.0) << "the TEC is slow to pull it back";
        }
    }
}

TEST(LaserModel, TheSameSeedGivesTheSameReadingsAndStaticReadingsAreExact) {
    // Each unit stands at 1500 mA; the readings differ by their noise alone.
    auto readings = [](std::optional<std::uint64_t> seed) {
        SimConfig config = laserBus(DEFAULTS, 2.0, seed.value_or(1));
        if (!seed) config.laser.reset();
        Simulator sim(config);
        for (const auto& [command, value] :
             {std::pair<const char*, SimValue>{"LCT", 1500.0}, {"L", true}, {"LCA", 1500.0}}) {
            sim.setValue(3, command, value);
        }
        Unit3 unit(sim);
        std::vector<double> lca, gt;
        for (int i = 0; i < 6; ++i) {
            lca.push_back(unit.read("LCA"));
            gt.push_back(unit.read("GT"));
        }
        return std::pair{lca, gt};
    };
    const auto [lca7, gt7] = readings(7);
    const auto [lca7again, gt7again] = readings(7);
    const auto [lca8, gt8] = readings(8);
    const auto [lcaStatic, gtStatic] = readings(std::nullopt);

    EXPECT_EQ(lca7, lca7again);
    EXPECT_EQ(gt7, gt7again);
    EXPECT_NE(lca7, lca8);
    EXPECT_NE(gt7, gt8);
    for (std::size_t i = 0; i < lca7.size(); ++i) {
        EXPECT_TRUE(near(lca7[i], 1500.0, DEFAULTS.currentNoiseMilliamps)) << lca7[i];
        EXPECT_TRUE(near(gt7[i], BOARD_TEMPERATURE, DEFAULTS.temperatureNoiseKelvin)) << gt7[i];
        EXPECT_EQ(lcaStatic[i], 1500.0);
        EXPECT_EQ(gtStatic[i], BOARD_TEMPERATURE);
    }
    EXPECT_NE(lca7[0], lca7[1]) << "no noise";
    EXPECT_NE(gt7[0], gt7[1]) << "no noise";
}

TEST(LaserModel, TextRepliesCarryTheNoiseAndTheStaticModelDoesNot) {
    for (const bool laser : {true, false}) {
        SCOPED_TRACE(laser ? "laser" : "static");
        SimConfig config = SimConfig::bus({3});
        if (laser) config.laser = DEFAULTS;
        Simulator sim(config);
        PtyClient client(sim.slavePath());
        std::vector<std::string> replies;
        for (int i = 0; i < 6; ++i) {
            const std::string got = client.exchange(ESC + "03GT\r", 5 + 11);
            replies.push_back(got.substr(5));
        }
        bool allExact = true;
        for (const std::string& reply : replies) {
            ASSERT_EQ(reply.substr(0, 4), "GT: ");
            ASSERT_EQ(reply.back(), '\r');
            double value = 0.0;
            std::from_chars(reply.data() + 4, reply.data() + reply.size() - 1, value);
            EXPECT_TRUE(near(value, BOARD_TEMPERATURE, DEFAULTS.temperatureNoiseKelvin + 0.0005))
                << reply;
            allExact = allExact && reply == "GT: 30.000\r";
        }
        EXPECT_EQ(allExact, !laser);
    }
}

TEST(LaserModel, RefusesAModelThatCannotRun) {
    for (const auto& broken : std::vector<std::function<void(LaserModel&)>>{
             [](LaserModel& m) { m.rampMilliampsPerSecond = 0.0; },
             [](LaserModel& m) { m.rampMilliampsPerSecond = INFINITY; },
             [](LaserModel& m) { m.currentNoiseMilliamps = -1.0; },
             [](LaserModel& m) { m.heatKelvinPerAmpere = NAN; },
             [](LaserModel& m) { m.heatLagSeconds = -0.1; },
             [](LaserModel& m) { m.heatLagSeconds = INFINITY; }}) {
        LaserModel laser;
        broken(laser);
        EXPECT_THROW(Simulator{laserBus(laser)}, std::invalid_argument);
    }
}

}  // namespace
}  // namespace kalvix::sim
