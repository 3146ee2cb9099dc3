#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webview/OpeningGate.h"

namespace ferrovane::web {
namespace {

using Clock = COpeningGate::Clock;
using std::chrono::milliseconds;

// One step of what reaches the gate, at a time in milliseconds from the start.
struct Step {
    enum Kind { Press, Release, Open } kind;
    int atMs;
    bool expectedOpen = false;  // for Open only
};

TEST(OpeningGate, OnePressOneOpeningAtMostOnePerSecond) {
    using K = Step::Kind;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"no press, no opening", {{K::Open, 0, false}, {K::Open, 9000, false}}},
        {"a click opens once", {{K::Press, 0}, {K::Release, 80}, {K::Open, 120, true}}},
        {"the handler's loop: the first only",
         {{K::Press, 0},
          {K::Release, 80},
          {K::Open, 100, true},
          {K::Open, 101, false},
          {K::Open, 102, false},
          {K::Open, 2000, false}}},
        {"a refused first address spends the press",
         {{K::Press, 0},
          {K::Open, 100, true},
          {K::Press, 500},
          {K::Open, 600, false},
          {K::Open, 1200, false}}},
        {"a second click a second later opens again",
         {{K::Press, 0}, {K::Open, 100, true}, {K::Press, 1050}, {K::Open, 1100, true}}},
        {"a double click: one window",
         {{K::Press, 0},
          {K::Open, 50, true},
          {K::Press, 200},
          {K::Open, 250, false},
          {K::Press, 400},
          {K::Open, 450, false}}},
        {"exactly a second apart",
         {{K::Press, 0}, {K::Open, 0, true}, {K::Press, 900}, {K::Open, 1000, true}}},
        {"presses do not add up",
         {{K::Press, 0},
          {K::Press, 10},
          {K::Press, 20},
          {K::Open, 100, true},
          {K::Open, 1500, false}}},
        {"a press goes stale", {{K::Press, 0}, {K::Open, 5001, false}}},
        {"a press lasts five seconds", {{K::Press, 0}, {K::Open, 5000, true}}},
        {"a long press lasts from its release",
         {{K::Press, 0}, {K::Release, 8000}, {K::Open, 12500, true}}},
        {"a release after the opening grants nothing",
         {{K::Press, 0}, {K::Open, 50, true}, {K::Release, 100}, {K::Open, 1200, false}}},
        {"a release without a press grants nothing", {{K::Release, 0}, {K::Open, 10, false}}},
        {"a stale press is not revived by its release",
         {{K::Press, 0}, {K::Open, 5500, false}, {K::Release, 5600}, {K::Open, 5700, false}}},
    };
    const Clock::time_point start{std::chrono::hours(1)};
    for (const Case& c : cases) {
        COpeningGate gate;
        std::string seen;
        std::string expected;
        for (const Step& step : c.steps) {
            const Clock::time_point at = start + milliseconds(step.atMs);
            switch (step.kind) {
                case K::Press:
                    gate.Pressed(at);
                    break;
                case K::Release:
                    gate.Released(at);
                    break;
                case K::Open:
                    seen += gate.TakeOpening(at) ? 'o' : '-';
                    expected += step.expectedOpen ? 'o' : '-';
                    break;
            }
        }
        EXPECT_EQ(seen, expected) << c.what;
    }
}

}  // namespace
}  // namespace ferrovane::web
