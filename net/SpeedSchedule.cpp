#include "net/SpeedSchedule.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/Translation.h"

namespace ferrovane {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find(separator, from);
        parts.push_back(Trim(text.substr(from, at == std::string::npos ? at : at - from)));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A whole number of at most `digits` digits, nothing else.
std::optional<int> Number(const std::string& text, std::size_t digits) {
    if (text.empty() || text.size() > digits) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "HH:MM" or "HH:MM:SS", 00:00 to 24:00; seconds since midnight.
std::optional<int> TimeOfDay(const std::string& text) {
    const auto parts = Split(text, ':');
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const auto hours = Number(parts[0], 2);
    const auto minutes = Number(parts[1], 2);
    const auto seconds = parts.size() == 3 ? Number(parts[2], 2) : std::optional<int>(0);
    if (!hours || !minutes || !seconds || *minutes > 59 || *seconds > 59) return std::nullopt;
    const int total = *hours * 3600 + *minutes * 60 + *seconds;
    if (total > CSpeedSchedule::kSecondsPerDay) return std::nullopt;
    return total;
}

std::optional<int> Speed(const std::string& text) {
    if (text == "unlimited") return CSpeedSchedule::kUnlimited;
    const auto value = Number(text, 10);
    if (!value || *value <= 0 || *value > CSpeedSchedule::kMaxSpeed) return std::nullopt;
    return value;
}

std::string Clock(int seconds) {
    char text[16];
    const int hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (rest)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, rest);
    else
        std::snprintf(text, sizeof text, "%02d:%02d", hours, minutes);
    return text;
}

std::string SpeedText(int speed) {
    return speed == CSpeedSchedule::kUnlimited ? "unlimited" : std::to_string(speed);
}

bool Holds(const CSpeedSchedule::Rule& rule, int second) {
    if (rule.start < rule.end) return second >= rule.start && second < rule.end;
    return second >= rule.start || second < rule.end;  // over midnight
}

}  // namespace

std::optional<CSpeedSchedule> CSpeedSchedule::Parse(const std::string& text, std::string& error) {
    if (text.size() > kMaxTextLength) {
        error = platform::TrFormat("时间表太长（最多 %zu 个字符）", kMaxTextLength);
        return std::nullopt;
    }
    CSpeedSchedule schedule;
    if (Trim(text).empty()) return schedule;
    for (const auto& part : Split(text, ',')) {
        const auto equals = part.find('=');
        const auto speed =
            equals == std::string::npos ? std::nullopt : Speed(Trim(part.substr(equals + 1)));
        if (!speed) {
            error = platform::TrFormat(
                "时间表中的“%s”不对：每条规则写作 时:分-时:分=KB每秒 或 =unlimited", part.c_str());
            return std::nullopt;
        }
        const std::string when = Trim(part.substr(0, equals));
        if (when == "else") {
            if (schedule.m_otherwise) {
                error = platform::Tr("时间表中只能有一条“else”规则");
                return std::nullopt;
            }
            schedule.m_otherwise = *speed;
            continue;
        }
        const auto dash = when.find('-');
        const auto start =
            dash == std::string::npos ? std::nullopt : TimeOfDay(when.substr(0, dash));
        const auto end =
            dash == std::string::npos ? std::nullopt : TimeOfDay(when.substr(dash + 1));
        if (!start || !end || *start == *end || *start == kSecondsPerDay) {
            error = platform::TrFormat("时间表中的时段“%s”不对：写作 时:分-时:分，例如 01:00-07:00",
                                       when.c_str());
            return std::nullopt;
        }
        if (schedule.m_rules.size() == kMaxRules) {
            error = platform::TrFormat("时间表最多 %zu 条规则", kMaxRules);
            return std::nullopt;
        }
        schedule.m_rules.push_back({*start, *end % kSecondsPerDay, *speed});
    }
    return schedule;
}

std::optional<int> CSpeedSchedule::RuleAt(int secondOfDay) const {
    for (std::size_t i = 0; i < m_rules.size(); ++i)
        if (Holds(m_rules[i], secondOfDay)) return static_cast<int>(i);
    if (m_otherwise) return -1;
    return std::nullopt;
}

std::optional<int> CSpeedSchedule::SpeedAt(int secondOfDay) const {
    const auto rule = RuleAt(secondOfDay);
    if (!rule) return std::nullopt;
    return *rule < 0 ? *m_otherwise : m_rules[*rule].speed;
}

int CSpeedSchedule::SecondsToNextChange(int secondOfDay) const {
    int nearest = kSecondsPerDay;
    for (const auto& rule : m_rules) {
        for (const int boundary : {rule.start, rule.end}) {
            int distance = (boundary - secondOfDay + kSecondsPerDay) % kSecondsPerDay;
            if (distance == 0) distance = kSecondsPerDay;
            nearest = std::min(nearest, distance);
        }
    }
    return nearest;
}

std::string CSpeedSchedule::Describe(int rule) const {
    if (rule < 0) return m_otherwise ? "else=" + SpeedText(*m_otherwise) : std::string();
    if (static_cast<std::size_t>(rule) >= m_rules.size()) return {};
    const Rule& r = m_rules[static_cast<std::size_t>(rule)];
    std::string text = Clock(r.start);
    text += '-';
    text += r.end == 0 ? "24:00" : Clock(r.end);
    text += '=';
    text += SpeedText(r.speed);
    return text;
}

int LocalSecondOfDay(long long when) {
    const std::time_t time = static_cast<std::time_t>(when);
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
}

}  // namespace ferrovane
