#include "net/LimitDecision.h"

#include <cstdarg>
#include <cstdio>

namespace ferrovane {
namespace {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool Grants(const tagSpeedUpReply& policy) { return policy.retcode == 0 && policy.speedup; }

}  // namespace

int CLimitDecision::LimitOf(const tagRegSetting& setting) {
    return setting.download_limit && setting.download_speed > 0 ? setting.download_speed : -1;
}

void CLimitDecision::TakeSchedule(const tagRegSetting& setting) {
    std::string error;
    m_schedule = CSpeedSchedule::Parse(setting.speed_schedule, error).value_or(CSpeedSchedule{});
}

void CLimitDecision::StoredSetting(const tagRegSetting& setting) {
    if (m_userLimitChosen) return;
    m_userLimit = LimitOf(setting);
    TakeSchedule(setting);
}

void CLimitDecision::SavedSetting(const tagRegSetting& setting) {
    m_userLimit = LimitOf(setting);
    TakeSchedule(setting);
    m_userLimitChosen = true;
}

void CLimitDecision::ExitDialogLimit(int limit) {
    m_userLimit = limit > 0 ? limit : -1;
    m_userLimitChosen = true;
}

tagLimitDecision CLimitDecision::Decide(const tagSpeedUpReply& account, const tagSpeedUpReply& ip,
                                        int secondOfDay) const {
    tagLimitDecision decision;
    if (Grants(account)) {
        decision.steps.push_back(
            Format("Apply speedup policy.(uin-%d-%d)", account.speedtype, account.speed));
        decision.vivaWanted = account.speedtype == 2;
        decision.limit = account.speed;
        decision.source = kLimitSourceAccount;
    } else if (!Grants(ip)) {
        decision.steps.push_back("Apply speedup policy.(default)");
    } else {
        decision.steps.push_back(Format("Apply speedup policy.(ip-%d-%d)", ip.speedtype, ip.speed));
        decision.vivaWanted = ip.speedtype == 2;
        decision.limit = ip.speed;
        decision.source = kLimitSourceIp;
    }
    if (m_realtimeLimit > 0) {
        decision.steps.push_back(
            Format("Apply speedup policy.(set realtime speed limit %d)", m_realtimeLimit));
        decision.limit = m_realtimeLimit;
        decision.source = kLimitSourceRealtime;
    }
    // A rule of the schedule that holds now stands for the player's own limit.
    const auto scheduled = m_schedule.SpeedAt(secondOfDay);
    const int own = scheduled ? *scheduled : m_userLimit;
    if (own > 0 && own < decision.limit) {
        decision.steps.push_back(
            Format(scheduled ? "Apply speedup policy.(set scheduled speed limit %d)"
                             : "Apply speedup policy.(set user-defined speed limit %d)",
                   own));
        decision.limit = own;
        decision.source = scheduled ? kLimitSourceSchedule : kLimitSourceUser;
    }
    return decision;
}

}  // namespace ferrovane
