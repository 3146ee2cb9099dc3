#include "net/QosReport.h"

namespace ferrovane {
namespace {

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

void CQosReport::TakeStatistic(const tagZELStatistic& statistic) {
    auto& ints = m_data.ints;
    const std::uint32_t seconds = Low32(statistic.run_time) + Low32(statistic.current_elapsed_copy);
    const int kilobytes = static_cast<int>(statistic.downloaded_this_run / 1024.0);
    ints[tagXqosData::kDownloadSeconds] = ints[tagXqosData::kDownloadSeconds2] =
        static_cast<int>(seconds);
    ints[tagXqosData::kDownloadedKB] = ints[tagXqosData::kDownloadedKB2] = kilobytes;
    ints[tagXqosData::kCompletedMB] =
        static_cast<int>((statistic.complete_size + statistic.current_bytes) / 1048576.0);
    ints[tagXqosData::kTotalMB] = static_cast<int>(statistic.total_size / 1048576.0);
}

void CQosReport::TakeSpeedUp(const tagSpeedUpReply& account, const tagSpeedUpReply& ip,
                             int vivaReplyCode) {
    int source = 0, speedtype = 0;
    if (account.retcode == 0 && account.speedup) {
        source = 2;
        speedtype = account.speedtype;
    } else if (ip.retcode == 0 && ip.speedup) {
        source = 1;
        speedtype = ip.speedtype;
    }
    auto& ints = m_data.ints;
    ints[tagXqosData::kSpeedUpSource] = source;
    ints[tagXqosData::kSpeedType] = speedtype;
    ints[tagXqosData::kIpReplyCode] = ip.retcode;
    ints[tagXqosData::kUinReplyCode] = account.retcode;
    ints[tagXqosData::kVivaReplyCode] = vivaReplyCode;
}

std::optional<tagXqosData> CQosReport::Close(const std::vector<std::string>& finished,
                                             const std::vector<std::string>& failed) {
    auto& ints = m_data.ints;
    ints[tagXqosData::kFileCount] = static_cast<int>(finished.size());
    const std::uint32_t seconds = static_cast<std::uint32_t>(ints[tagXqosData::kDownloadSeconds]);
    const bool longEnough = seconds > 60 || (seconds > 0 && ints[tagXqosData::kComplete] == 1);
    if (m_sent || ints[tagXqosData::kDownloadedKB] <= 0 || !longEnough) return std::nullopt;
    tagXqosData report = m_data;
    if (!failed.empty()) report.ints[tagXqosData::kErrorCode] += 1000;
    for (const auto& entry : failed) {
        const auto slash = entry.find('/');
        if (slash != std::string::npos) report.errorCodes += entry.substr(slash + 1) + ",";
    }
    for (const auto& entry : finished) {
        const auto slash = entry.rfind('/');
        report.fileList += (slash == std::string::npos ? entry : entry.substr(slash + 1)) + ";";
    }
    m_sent = true;
    return report;
}

}  // namespace ferrovane
