// Background mode's delay controller on a simulated clock and bottleneck: a
// link of a given rate and base round trip whose queue holds what the
// window puts in flight beyond the link's own bytes in flight, plus what
// another flow keeps there. Nothing here touches a socket or a real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "DelayController.h"

namespace nimbradl {
namespace {

using namespace std::chrono_literals;
using Micros = DelayController::Micros;
using Clock = DelayController::Clock;

constexpr int kSegment = 1448;
constexpr auto kTick = 50ms;

// One bottleneck: `rate` bytes per second, `base` round trip, the window's
// excess over the bandwidth-delay product waiting in its queue; `sendCap`
// bounds what the sender sends on one connection (its own control after a
// loss), 0 = none. The kernel's least round trip is the base (the handshake's).
struct Link {
    double rate = 2.5e6;
    Micros base = 40ms;
    Micros otherQueue{0};  // what a competing flow keeps queued
    double sendCap = 0;

    Micros Queueing(std::uint64_t window) const {
        const double inFlightOnLine = rate * std::chrono::duration<double>(base).count();
        const double excess = std::max(0.0, static_cast<double>(window) - inFlightOnLine);
        return Micros(static_cast<std::int64_t>(excess / rate * 1e6)) + otherQueue;
    }
    // Bytes per second the window carries: a window per round trip, at most
    // the link's rate (its share when another flow queues too).
    double Carried(std::uint64_t window, std::uint32_t connections) const {
        const double roundTrip = std::chrono::duration<double>(base + Queueing(window)).count();
        double carried = std::min(static_cast<double>(window) / roundTrip, rate);
        if (otherQueue.count() > 0) {
            // A flow that keeps a standing queue takes the rest of the line.
            const double theirs = std::chrono::duration<double>(otherQueue).count() * rate /
                                  (roundTrip + std::chrono::duration<double>(otherQueue).count());
            carried = std::min(carried, rate - theirs);
        }
        return sendCap > 0 ? std::min(carried, sendCap * connections) : carried;
    }
};

// Runs the controller over the link for `length`, one sample per tick.
struct SimulatedRun {
    DelayController controller{10};
    Clock::time_point now{};
    double bytes = 0;
    Micros worstQueueing{0};
    std::uint64_t leastWindow = UINT64_MAX;
    std::uint64_t mostWindow = 0;

    void For(const Link& link, Clock::duration length) {
        bytes = 0;
        worstQueueing = Micros{0};
        leastWindow = UINT64_MAX;
        mostWindow = 0;
        for (const auto end = now + length; now < end; now += kTick) {
            const std::uint64_t window = controller.Window();
            const double carried = link.Carried(window, controller.Connections());
            const auto received =
                static_cast<std::uint64_t>(carried * std::chrono::duration<double>(kTick).count());
            bytes += static_cast<double>(received);
            worstQueueing = std::max(worstQueueing, link.Queueing(window));
            controller.Observe(
                {now, link.base + link.Queueing(window), link.base, received, kSegment});
            leastWindow = std::min(leastWindow, controller.Window());
            mostWindow = std::max(mostWindow, controller.Window());
        }
    }
    double Rate(Clock::duration length) const {
        return bytes / std::chrono::duration<double>(length).count();
    }
};

TEST(DelayControllerTest, AloneItFillsTheLineWithLittleQueueingAcrossRatesAndRoundTrips) {
    struct Case {
        double rate;
        Micros base;
    };
    const Case cases[] = {
        {2.5e6, 40ms},    // 20 Mbit/s, 20 ms each way
        {125e3, 40ms},    // 1 Mbit/s
        {12.5e6, 100ms},  // 100 Mbit/s over a long line
        {2.5e6, 5ms},     // a near server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        SimulatedRun run;
        Link link{c.rate, c.base};
        run.For(link, 20s);  // slow start and the first approach
        run.For(link, 20s);
        EXPECT_GE(run.Rate(20s), 0.9 * c.rate) << "the line is used";
        // Near the target: within 5 ms, or two segments on a slow line (a
        // segment is 12 ms at 1 Mbit/s).
        const Micros segments(static_cast<std::int64_t>(2 * kSegment / c.rate * 1e6));
        EXPECT_LE(run.worstQueueing, DelayController::kTarget + std::max<Micros>(5ms, segments))
            << "the delay stays near its target";
        ASSERT_TRUE(run.controller.BaseRoundTrip());
        EXPECT_EQ(*run.controller.BaseRoundTrip(), c.base);
    }
}

TEST(DelayControllerTest, ItBacksOffFastWhenAnotherFlowQueuesAndGrowsBackWhenItLeaves) {
    SimulatedRun run;
    Link link;
    run.For(link, 20s);
    const std::uint64_t steady = run.controller.Window();
    link.otherQueue = 300ms;  // a plain download fills the deep queue
    // Halved at least once per round trip (now 360 ms long): a quarter or
    // less within a second, the floor within four.
    run.For(link, 1s);
    EXPECT_LE(run.controller.Window(), steady / 4) << "fast";
    run.For(link, 3s);
    EXPECT_LE(run.controller.Window(), 2u * kSegment) << "down to the floor";
    EXPECT_GE(run.leastWindow, 2u * kSegment) << "never under two segments";
    EXPECT_EQ(run.controller.Connections(), 1u);
    run.For(link, 10s);
    EXPECT_LE(run.Rate(10s), 0.1 * link.rate) << "the other flow has the line";
    link.otherQueue = Micros{0};
    run.For(link, 15s);
    EXPECT_GE(run.controller.Window(), steady * 8 / 10) << "grows back once the line is free";
    EXPECT_LE(run.worstQueueing, DelayController::kTarget + 5ms);
}

TEST(DelayControllerTest, GrowthStopsWhereTheWindowIsNoBoundAndMoreConnectionsCarryIt) {
    Link link;
    link.sendCap = 200e3;  // a sender carries 200 KB/s on one connection at most
    SimulatedRun single;
    single.controller.SetMostConnections(1);
    single.For(link, 30s);
    // 200 KB/s over 40 ms is 8 KB a round trip: no growth past the first window.
    EXPECT_LE(single.mostWindow, DelayController::kInitialWindow) << "no window far past use";
    EXPECT_EQ(single.controller.Connections(), 1u) << "never past the task's tuning";

    SimulatedRun several;
    several.controller.SetMostConnections(4);
    several.For(link, 30s);
    EXPECT_EQ(several.controller.Connections(), 4u) << "one more while the delay stays low";
    several.For(link, 10s);
    EXPECT_GE(several.Rate(10s), 0.9 * 4 * link.sendCap) << "they carry what they may";
    EXPECT_LE(several.worstQueueing, DelayController::kTarget + 5ms);
    several.controller.SetMostConnections(2);
    EXPECT_EQ(several.controller.Connections(), 2u) << "a lower tuning takes effect";
}

TEST(DelayControllerTest, AStaleBaseExpiresAfterItsMinutes) {
    SimulatedRun run;
    Link link;
    run.For(link, 30s);
    ASSERT_EQ(run.controller.BaseRoundTrip(), Micros(40ms));
    link.base = 90ms;  // another route: every round trip is 50 ms longer
    run.For(link, 30s);
    EXPECT_EQ(run.controller.BaseRoundTrip(), Micros(40ms)) << "an old minute still holds";
    EXPECT_LE(run.controller.Window(), 64u * 1024) << "meanwhile the longer trip reads as queueing";
    run.For(link, std::chrono::minutes(DelayController::kBaseMinutes));
    EXPECT_EQ(run.controller.BaseRoundTrip(), Micros(90ms)) << "the old minutes expired";
    run.For(link, 30s);
    EXPECT_GE(run.Rate(30s), 0.85 * link.rate) << "the new base lets the window grow again";
    link.base = 30ms;
    run.For(link, 1s);
    EXPECT_EQ(run.controller.BaseRoundTrip(), Micros(30ms)) << "a shorter base is taken at once";
}

TEST(DelayControllerTest, OnceAMinuteTheWindowDropsBrieflySoTheBaseIsMeasuredAgain) {
    SimulatedRun run;
    Link link;
    run.For(link, 50s);
    const std::uint64_t steady = run.controller.Window();
    bool slowed = false;
    Clock::duration slowdown{};
    for (int i = 0; i < 30 * 20; ++i) {
        run.For(link, kTick);
        if (run.controller.InSlowdown()) {
            slowed = true;
            slowdown += kTick;
            EXPECT_LE(run.controller.Window(), 2u * kSegment * run.controller.Connections());
        }
    }
    EXPECT_TRUE(slowed);
    EXPECT_LE(slowdown, 2s) << "a moment, not a pause";
    EXPECT_GE(run.controller.Window(), steady * 8 / 10) << "the window it had comes back";
}

// The emulated line on the busy 2-core machine: the delay element's own
// jitter put 20-40 ms on a sample now and then, with no queue behind it.
TEST(DelayControllerTest, AMomentsJitterIsNoQueueAndDoesNotHoldTheWindowDown) {
    DelayController controller(10);
    const Link link;
    Clock::time_point now{};
    double bytes = 0;
    for (int tick = 0; tick < 40 * 20; ++tick, now += kTick) {
        const std::uint64_t window = controller.Window();
        const auto received =
            static_cast<std::uint64_t>(link.Carried(window, controller.Connections()) *
                                       std::chrono::duration<double>(kTick).count());
        if (tick >= 20 * 20) bytes += static_cast<double>(received);
        const Micros jitter = tick % 3 == 0 ? Micros(20ms + (tick % 7) * 3ms) : Micros{0};
        controller.Observe(
            {now, link.base + link.Queueing(window) + jitter, link.base, received, kSegment});
    }
    EXPECT_GE(bytes / 20, 0.9 * link.rate);
    EXPECT_LE(link.Queueing(controller.Window()), DelayController::kTarget + 5ms);
}

TEST(DelayControllerTest, ASampleWithoutARoundTripChangesNothing) {
    DelayController controller(4);
    const std::uint64_t first = controller.Window();
    for (int i = 0; i < 20; ++i) {
        controller.Observe(
            {Clock::time_point{} + i * kTick, Micros{0}, Micros{0}, 100000, kSegment});
    }
    EXPECT_EQ(controller.Window(), first);
    EXPECT_FALSE(controller.BaseRoundTrip());
    EXPECT_EQ(controller.WindowPerConnection(0), first) << "a share for no connection is the whole";
}

}  // namespace
}  // namespace nimbradl
