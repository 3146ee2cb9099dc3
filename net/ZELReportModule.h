// The report module: decides how fast the game download may run and whether
// the accelerated line (Viva) is opened, from the IP, account and realtime
// policies, the user's own limit and the download state. It also drives the
// realtime statistics report, the latest-version request, the user action
// reports, the bulletin and the one QoS report of a run. It never touches
// the network: requests go to the root as payloads, limits go to the
// download module as DownloadSetSpeed (with the limit's source in `text`).
// The module is the events' side of it: the decisions are plain classes of
// their own (CLimitDecision, CVivaState, CRealtimeReport, CActionQueue,
// CQosReport).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/LogModule.h"
#include "core/ModuleBase.h"
#include "model/ConfigCommon.h"
#include "model/LatestVersionSource.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"
#include "model/XqosData.h"
#include "model/ZELStatistic.h"
#include "net/ActionQueue.h"
#include "net/LimitDecision.h"
#include "net/Policies.h"
#include "net/QosReport.h"
#include "net/RealtimeReport.h"
#include "net/UCReport.h"
#include "net/VivaState.h"

namespace ferrovane {

inline constexpr const char* kReportChannel = "Vantor.ZEL.Report";

// What the report module reads from the configuration module (an adapter of
// it in the program, a table of the tests' own in tests).
class IReportData {
public:
    virtual ~IReportData() = default;
    virtual bool Statistic(tagZELStatistic& statistic) = 0;
    virtual std::string GameVersion() = 0;
    virtual void FinishedLists(std::vector<std::string>& finished,
                               std::vector<std::string>& failed) = 0;
    // The user's stored limits (reg.db's settings).
    virtual tagRegSetting Setting() = 0;
};

class CZELReportModule : public CModuleBase<CZELReportModule>, public ILatestVersionSource {
public:
    CZELReportModule();
    ~CZELReportModule() override;

    void Start() override;
    tagLatestVersionResult GetLatestVersionResult() const override;

    // Before Start; without it the module finds the configuration module.
    void SetReportData(std::shared_ptr<IReportData> data) { m_data = std::move(data); }

    // Handlers (worker thread).
    void OnConfigLoaded(const PayloadPtr& payload);
    void OnAllTasksComplete(const PayloadPtr& payload);
    void OnLoginResponse(const PayloadPtr& payload);
    void OnLogoutResponse(const PayloadPtr& payload);
    void OnIpPolicyResponse(const PayloadPtr& payload);
    void OnUinPolicyResponse(const PayloadPtr& payload);
    void OnVivaOpenResponse(const PayloadPtr& payload);
    void OnVivaCloseResponse(const PayloadPtr& payload);
    void OnLatestVersionPolicyRequest(const PayloadPtr& payload);
    void OnLatestVersionResponse(const PayloadPtr& payload);
    void OnRealtimeReportResponse(const PayloadPtr& payload);
    void OnDownloadStart(const PayloadPtr& payload);
    void OnDownloadPause(const PayloadPtr& payload);
    void OnDownloadContinue(const PayloadPtr& payload);
    void OnAppExit(const PayloadPtr& payload);
    void OnRealtimeReportTick(const PayloadPtr& payload);
    void OnDownloadError(const PayloadPtr& payload);
    void OnRefreshAllTasks(const PayloadPtr& payload);
    void OnUserActionCode(const PayloadPtr& payload);
    void OnExitDialogResult(const PayloadPtr& payload);
    void OnSettingSaved(const PayloadPtr& payload);
    void OnDownloadTaskStarted(const PayloadPtr& payload);
    void OnReportActionsTick(const PayloadPtr& payload);
    void OnReportActionsResponse(const PayloadPtr& payload);
    void OnUserAction(const PayloadPtr& payload);
    void OnBulletinRequest(const PayloadPtr& payload);
    void OnBulletinResponse(const PayloadPtr& payload);

private:
    void HandleLogin(const PayloadPtr& payload);
    void RequestIpPolicy();
    void RequestUinPolicy();
    void ApplyPolicy(const std::string& state);
    void OpenViva(int limit);
    void CloseViva(int limit, const std::string& state);
    void SetSpeedLimit(int limit);
    // Decides the limit again at the schedule's next boundary.
    void WatchSchedule();
    void OnScheduleTick(std::uint64_t generation);
    void SendXqos();
    // Resets the latest-version results and tells the others: no new version.
    void AnnounceNoLatestVersion();
    void PostRequest(std::int32_t id, const std::string& url, int port, std::string body,
                     int limit = 0);
    void PolicyReply(const PayloadPtr& payload, tagSpeedUpReply& policy, const char* received,
                     const char* state, bool isIp);
    bool TakeStatistic(tagZELStatistic& statistic);

    CLogChannel m_log;
    std::shared_ptr<IReportData> m_data;
    tagConfigCommon m_config;
    tagRegCommon m_reg;
    CIPPolicy m_ipPolicy;
    CUinPolicy m_uinPolicy;
    CLimitDecision m_limits;
    CVivaState m_viva;
    CLatestVersionPolicy m_latestPolicy;
    CRealtimeReport m_realtime;
    CQosReport m_qos;
    CActionQueue m_actions;
    CUCBulletin m_bulletin;
    std::time_t m_downloadStartTime = 0;
    bool m_configReady = false;
    std::vector<PayloadPtr> m_pendingLogins;
    int m_currentLimit = -1;
    std::string m_limitSource = kLimitSourceDefault;
    std::uint64_t m_scheduleWatch = 0;  // the watch that counts; older ones end
    std::optional<int> m_scheduleRule;  // the rule in force at the last decision

    mutable std::mutex m_stateLock;
    tagLatestVersionResult m_latest;
};

}  // namespace ferrovane
