// The player's speed schedule: what its text means at each time of day, the
// mistakes it refuses, and when the next change falls.
#include <gtest/gtest.h>

#include <string>

#include "net/SpeedSchedule.h"

namespace {

using namespace ferrovane;

constexpr int At(int hours, int minutes, int seconds = 0) {
    return hours * 3600 + minutes * 60 + seconds;
}

CSpeedSchedule Parsed(const std::string& text) {
    std::string error;
    const auto schedule = CSpeedSchedule::Parse(text, error);
    EXPECT_TRUE(schedule) << text << ": " << error;
    return schedule.value_or(CSpeedSchedule{});
}

TEST(SpeedSchedule, TheLimitFollowsTheClock) {
    struct Case {
        const char* text;
        int second;
        std::optional<int> speed;
    };
    constexpr auto kNone = std::nullopt;
    const Case cases[] = {
        {"01:00-07:00=unlimited,else=300", At(0, 59, 59), 300},
        {"01:00-07:00=unlimited,else=300", At(1, 0), CSpeedSchedule::kUnlimited},
        {"01:00-07:00=unlimited,else=300", At(6, 59, 59), CSpeedSchedule::kUnlimited},
        {"01:00-07:00=unlimited,else=300", At(7, 0), 300},
        // Over midnight, both sides of it.
        {"23:00-06:30=800", At(23, 30), 800},
        {"23:00-06:30=800", At(3, 0), 800},
        {"23:00-06:30=800", At(6, 30), kNone},
        {"23:00-06:30=800", At(12, 0), kNone},
        // The first window that holds wins; seconds count.
        {"08:00-18:00=100, 12:00-13:00=500", At(12, 30), 100},
        {"12:00:30-12:01=50", At(12, 0, 29), kNone},
        {"12:00:30-12:01=50", At(12, 0, 30), 50},
        {"22:00-24:00=900", At(23, 59, 59), 900},
        {"22:00-24:00=900", At(0, 0), kNone},
        {"00:00-24:00=70", At(13, 0), 70},
        {" else = 250 ", At(9, 0), 250},
        {"", At(9, 0), kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.second));
        EXPECT_EQ(Parsed(c.text).SpeedAt(c.second), c.speed);
    }
}

TEST(SpeedSchedule, MistakesAreRefusedWithTheirPlace) {
    const char* mistakes[] = {
        "01:00-07:00",              // no value
        "01:00-07:00=",             // empty value
        "01:00-07:00=fast",         // not a speed
        "01:00-07:00=0",            // zero is no speed
        "01:00-07:00=-5",           // negative
        "01:00-07:00=99999999999",  // past what fits
        "01:00=300",                // no end
        "25:00-07:00=300",          // no such hour
        "01:60-07:00=300",          // no such minute
        "24:00-01:00=300",          // starts at the end of the day
        "05:00-05:00=300",          // empty window
        "1:0:0:0-2:00=3",           // too many parts
        "else=100,else=200",        // two "else"
        "01:00-07:00=300,",         // an empty rule
    };
    for (const char* text : mistakes) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(CSpeedSchedule::Parse(text, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    std::string many;
    for (int i = 0; i <= static_cast<int>(CSpeedSchedule::kMaxRules); ++i)
        many += (i ? "," : "") + std::string("01:00-02:00=5");
    EXPECT_FALSE(CSpeedSchedule::Parse(many, error));
    EXPECT_FALSE(
        CSpeedSchedule::Parse(std::string(CSpeedSchedule::kMaxTextLength + 1, ' '), error));
}

TEST(SpeedSchedule, TheNextChangeIsTheNearestBoundary) {
    const auto schedule = Parsed("01:00-07:00=unlimited,23:30-00:30=100,else=300");
    struct Case {
        int second;
        int toNext;
    };
    const Case cases[] = {
        {At(0, 0), At(0, 30)},  {At(0, 30), At(0, 30)},  // a boundary now: the next one
        {At(0, 59, 59), 1},     {At(6, 0), At(1, 0)},
        {At(20, 0), At(3, 30)}, {At(23, 59, 59), At(0, 30) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(schedule.SecondsToNextChange(c.second), c.toNext);
    }
    EXPECT_EQ(Parsed("else=300").SecondsToNextChange(At(5, 0)), CSpeedSchedule::kSecondsPerDay);
}

TEST(SpeedSchedule, EachRuleIsShownInTheSyntaxItWasTypedIn) {
    const auto schedule = Parsed("1:00-7:00=unlimited, 22:00:15-24:00=900 ,else=300");
    EXPECT_EQ(schedule.Describe(0), "01:00-07:00=unlimited");
    EXPECT_EQ(schedule.Describe(1), "22:00:15-24:00=900");
    EXPECT_EQ(schedule.Describe(-1), "else=300");
    EXPECT_EQ(schedule.RuleAt(At(3, 0)), 0);
    EXPECT_EQ(schedule.RuleAt(At(12, 0)), -1);
    EXPECT_EQ(schedule.Describe(2), "");
}

}  // namespace
