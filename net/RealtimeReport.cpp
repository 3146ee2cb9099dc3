#include "net/RealtimeReport.h"

#include <algorithm>

namespace ferrovane {
namespace {

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

bool CRealtimeReport::Take(const tagZELStatistic& statistic, std::time_t now,
                           std::time_t downloadStart, const std::string& gameVersion) {
    if (statistic.last_report_time == 0 || statistic.last_report_time == m_lastReportTime)
        return false;
    m_lastReportTime = statistic.last_report_time;
    auto& report = m_report;
    report.curr_speed = static_cast<int>(statistic.speed);
    report.total_size = statistic.total_size;
    report.period_size = statistic.downloaded_this_run;
    report.download_elapse = Low32(statistic.run_time) + Low32(statistic.current_elapsed_copy);
    report.time_elapse =
        downloadStart != 0
            ? static_cast<std::uint32_t>(std::max<std::time_t>(0, now - downloadStart))
            : 0;
    report.avg_speed =
        report.download_elapse == 0
            ? 0
            : static_cast<int>(report.period_size / (report.download_elapse * 1024.0));
    report.size_left =
        report.flag == 1 ? 0.0
                         : statistic.total_size - statistic.complete_size - statistic.current_bytes;
    report.version_id = gameVersion;
    return true;
}

std::optional<CRealtimeReport::LimitChange> CRealtimeReport::OnReply(const std::string& body) {
    const int previous = m_report.speed;
    m_report.ParseReply(body);
    const int speed = m_report.speed;
    if (speed <= 0 || speed == previous) return std::nullopt;
    m_report.speed_limited = previous;
    return LimitChange{previous, speed};
}

void CRealtimeReport::OnLogin(const std::string& uin, int vipType) {
    m_report.uin = uin;
    m_report.vip_type = vipType;
    m_report.vip_level = vipType != 0 ? 1 : 0;
}

void CRealtimeReport::OnLogout() {
    m_report.uin.clear();
    m_report.vip_type = -1;
    m_report.vip_level = 0;
}

void CRealtimeReport::OnVivaOpen(const std::string& dialAccount) {
    m_report.dial_acct = dialAccount;
    m_report.viva_enable = 1;
}

}  // namespace ferrovane
