// The realtime statistics report: what the report carries (the download's
// figures, the account, the accelerated line, complete or not) and the limit
// its server may send back. A statistic is reported once: a refresh whose
// report time has not moved on sends nothing. No threads, no network: the
// report module sends the request and applies a new limit.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "model/ZELStatistic.h"
#include "net/Policies.h"

namespace ferrovane {

class CRealtimeReport {
public:
    // A limit the server changed, with the one before (for the log).
    struct LimitChange {
        int from = -1;
        int to = -1;
    };

    // Fills the report from a statistic taken now; false (nothing to send)
    // when the statistic was never recorded or is the one sent last.
    bool Take(const tagZELStatistic& statistic, std::time_t now, std::time_t downloadStart,
              const std::string& gameVersion);
    // The server's reply: the new limit when it sent a positive one that
    // differs from the last.
    std::optional<LimitChange> OnReply(const std::string& body);

    void OnLogin(const std::string& uin, int vipType);
    void OnLogout();
    void OnVivaOpen(const std::string& dialAccount);
    void OnVivaClosed() { m_report.viva_enable = 0; }
    // Every file complete: nothing left to download from now on.
    void OnComplete() { m_report.flag = 1; }

    // The request's identity fields, its body and the reply code.
    CRealtimeReportPolicy& Policy() { return m_report; }
    const CRealtimeReportPolicy& Policy() const { return m_report; }

private:
    CRealtimeReportPolicy m_report;
    std::uint32_t m_lastReportTime = 0;
};

}  // namespace ferrovane
