#include "ui/common/SettingRules.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "net/SpeedSchedule.h"

namespace COMMON {

namespace {
constexpr int kMaxPort = 65535;
}

int ParseSettingNumber(const std::string& text) {
    // strtoll saturates at its own range; the clamp below holds it within int.
    const long long value = std::strtoll(text.c_str(), nullptr, 0);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int SpeedStepUp(const std::string& text) {
    const int value = ParseSettingNumber(text);
    return value == INT_MAX ? INT_MAX : value + 1;
}

int SpeedStepDown(const std::string& text) {
    const int value = ParseSettingNumber(text);
    return value <= 1 ? 1 : value - 1;
}

int TypedSpeed(const std::string& text) { return std::max(1, ParseSettingNumber(text)); }

int SpeedWhenSwitchedOn(int storedSpeed) {
    return storedSpeed < 1 ? kSwitchedOnSpeed : storedSpeed;
}

int ParsePort(const std::string& text) { return std::clamp(ParseSettingNumber(text), 0, kMaxPort); }

ProxyKind ProxyKindOfIndex(int index) {
    switch (index) {
        case 1:
            return {1, 1080, true};  // SOCKS5
        case 2:
            return {3, 80, true};  // HTTP
        case 3:
            return {5, 0, false};  // the system's proxy settings
        case 4:
            return {4, 80, true};  // HTTP, answered with Basic even over a plain connection
        default:
            return {0, 0, false};  // none
    }
}

int ProxyIndexOfType(int proxyType) {
    switch (proxyType) {
        case 1:
            return 1;
        case 3:
            return 2;
        case 5:
            return 3;
        case 4:
            return 4;
        default:
            return 0;
    }
}

std::optional<bool> ParseBackgroundSwitch(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

void SetBackgroundMode(ferrovane::tagRegSetting& setting, bool on) { setting.background_mode = on; }

std::string BackgroundModeLine(bool on) {
    return platform::Tr(on ? kBackgroundModeText : kBackgroundModeOffText);
}

std::optional<std::string> ScheduleToKeep(const std::string& typed, std::string& error) {
    if (typed == "off" || typed.find_first_not_of(" \t") == std::string::npos) return std::string();
    if (!ferrovane::CSpeedSchedule::Parse(typed, error)) return std::nullopt;
    return typed;
}

}  // namespace COMMON
