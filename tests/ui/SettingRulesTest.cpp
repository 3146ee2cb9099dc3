#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "ui/common/SettingRules.h"

namespace COMMON {
namespace {

// What the speed edits make of a text: stepped up, stepped down, typed.
TEST(SettingRules, SpeedTextsSteppedAndTyped) {
    struct Case {
        const char* text;
        int up;
        int down;
        int typed;
    };
    const Case cases[] = {
        {"200", 201, 199, 200},
        {"1", 2, 1, 1},  // never below 1
        {"0", 1, 1, 1},
        {"-7", -6, 1, 1},
        {"", 1, 1, 1},
        {"abc", 1, 1, 1},  // not a number counts as 0
        {"12abc", 13, 11, 12},
        {" 42", 43, 41, 42},
        {"0x10", 17, 15, 16},  // base prefixes
        {"010", 9, 7, 8},
        {"2147483647", INT_MAX, INT_MAX - 1, INT_MAX},  // held at the top
        {"99999999999999999999", INT_MAX, INT_MAX - 1, INT_MAX},
        {"-99999999999999999999", INT_MIN + 1, 1, 1},
        {"无限制", 1, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeedStepUp(c.text), c.up) << c.text;
        EXPECT_EQ(SpeedStepDown(c.text), c.down) << c.text;
        EXPECT_EQ(TypedSpeed(c.text), c.typed) << c.text;
    }
}

TEST(SettingRules, ALimitSwitchedOnStartsAtItsStoredSpeedOr200) {
    const std::pair<int, int> cases[] = {{0, 200}, {-3, 200}, {1, 1}, {512, 512}};
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(SpeedWhenSwitchedOn(stored), shown) << stored;
}

TEST(SettingRules, PortsAreHeldWithin16Bits) {
    const std::pair<const char*, int> cases[] = {
        {"8080", 8080},   {"0", 0},     {"-1", 0},   {"65535", 65535}, {"65536", 65535},
        {"65616", 65535}, {"0x50", 80}, {"http", 0}, {"", 0},          {"99999999999999", 65535},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(ParsePort(text), port) << text;
}

TEST(SettingRules, ProxyKindsByComboIndexAndBack) {
    struct Case {
        int index;
        int type;
        int defaultPort;
        bool own;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {1, 1, 1080, true}, {2, 3, 80, true},  {3, 5, 0, false},
        {4, 4, 80, true}, {5, 0, 0, false},   {-1, 0, 0, false},
    };
    for (const auto& c : cases) {
        const ProxyKind kind = ProxyKindOfIndex(c.index);
        EXPECT_EQ(kind.proxyType, c.type) << c.index;
        EXPECT_EQ(kind.defaultPort, c.defaultPort) << c.index;
        EXPECT_EQ(kind.ownProxy, c.own) << c.index;
    }
    const std::pair<int, int> back[] = {{0, 0}, {1, 1}, {3, 2}, {5, 3},
                                        {4, 4}, {2, 0}, {6, 0}, {-1, 0}};
    for (const auto& [type, index] : back) EXPECT_EQ(ProxyIndexOfType(type), index) << type;
}

// The window's field and --schedule keep the same text, refuse the same
// mistakes and say where.
TEST(SettingRules, ASchedulesIsKeptAsTypedClearedOrRefusedWithWhere) {
    struct Case {
        const char* typed;
        std::optional<std::string> kept;
        const char* errorHolds;  // a part of the error, when refused
    };
    const Case cases[] = {
        {"01:00-07:00=unlimited,else=300", "01:00-07:00=unlimited,else=300", ""},
        {" 22:00-06:00 = 100 ", " 22:00-06:00 = 100 ", ""},
        {"", "", ""},
        {"   ", "", ""},
        {"off", "", ""},
        {"25:00-07:00=300", std::nullopt, "25:00-07:00"},
        {"01:00-07:00=fast", std::nullopt, "01:00-07:00=fast"},
        {"else=1,else=2", std::nullopt, "else"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(ScheduleToKeep(c.typed, error), c.kept) << c.typed;
        EXPECT_EQ(error.empty(), c.kept.has_value()) << c.typed << ": " << error;
        EXPECT_NE(error.find(c.errorHolds), std::string::npos) << c.typed << ": " << error;
    }
}

}  // namespace
}  // namespace COMMON
