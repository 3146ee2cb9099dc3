#include "net/ZELReportModule.h"

#include <algorithm>
#include <cmath>

#include "config/ZELConfigModule.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/ZELCRoot.h"
#include "model/EventPayloads.h"
#include "model/RemotePolicy.h"
#include "model/UserInfo.h"
#include "net/PolicyEvents.h"
#include "net/Signing.h"
#include "platform/TextConversion.h"
#include "system/MachineProbes.h"

namespace ferrovane {
namespace {

// The configuration module as the report module reads it.
class ConfigReportData : public IReportData {
public:
    explicit ConfigReportData(CZELConfigModule* config) : m_config(config) {}
    bool Statistic(tagZELStatistic& statistic) override {
        m_config->GetStatistic(statistic);
        return true;
    }
    std::string GameVersion() override { return m_config->GetGameVersion(); }
    void FinishedLists(std::vector<std::string>& finished,
                       std::vector<std::string>& failed) override {
        m_config->GetFinishedLists(finished, failed);
    }
    tagRegSetting Setting() override { return m_config->GetRegSetting(); }

private:
    CZELConfigModule* m_config;
};

std::string LocalTimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool Contains(const std::vector<int>& values, int wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

CZELReportModule::CZELReportModule() : m_createdTime(std::time(nullptr)) {}

CZELReportModule::~CZELReportModule() { StopThread(); }

void CZELReportModule::Start() {
    m_log = CLogChannel(kReportChannel);
    if (!m_data) {
        if (auto* config = CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName))
            m_data = std::make_shared<ConfigReportData>(config);
    }
    StartThread();
    using M = CZELReportModule;
    Handle(ev::kConfigLoaded, &M::OnConfigLoaded);
    Handle(ev::kTaskStatisticUpdate, &M::OnAllTasksComplete);
    Handle(ev::kLoginResponse, &M::OnLoginResponse);
    Handle(ev::kLogoutResponse, &M::OnLogoutResponse);
    Handle(ev::kIpPolicyResponse, &M::OnIpPolicyResponse);
    Handle(ev::kUinPolicyResponse, &M::OnUinPolicyResponse);
    Handle(ev::kVivaOpenPolicyResponse, &M::OnVivaOpenResponse);
    Handle(ev::kVivaClosePolicyResponse, &M::OnVivaCloseResponse);
    Handle(ev::kLatestVersionPolicyRequest, &M::OnLatestVersionPolicyRequest);
    Handle(ev::kLatestVersionPolicyResponse, &M::OnLatestVersionResponse);
    Handle(ev::kRealtimeReportPolicyResponse, &M::OnRealtimeReportResponse);
    Handle(ev::kDownloadStart, &M::OnDownloadStart);
    Handle(ev::kDownloadPause, &M::OnDownloadPause);
    Handle(ev::kDownloadContinue, &M::OnDownloadContinue);
    Handle(ev::kAppExitNotify, &M::OnAppExit);
    Handle(ev::kRealtimeReportPolicyRequest, &M::OnRealtimeReportTick);
    Handle(ev::kDownloadErrorReport, &M::OnDownloadError);
    Handle(ev::kConfigRefreshAllTasks, &M::OnRefreshAllTasks);
    Handle(ev::kUserActionReport, &M::OnUserActionCode);
    Handle(ev::kExitDialogResult, &M::OnExitDialogResult);
    Handle(ev::kSettingSaved, &M::OnSettingSaved);
    Handle(ev::kDownloadTaskStarted, &M::OnDownloadTaskStarted);
    Handle(ev::kReportActionsRequest, &M::OnReportActionsTick);
    Handle(ev::kReportActionsResponse, &M::OnReportActionsResponse);
    Handle(ev::kUserAction, &M::OnUserAction);
    Handle(ev::kBulletinRequest, &M::OnBulletinRequest);
    Handle(ev::kBulletinResponse, &M::OnBulletinResponse);
}

tagLatestVersionResult CZELReportModule::GetLatestVersionResult() const {
    std::lock_guard lock(m_stateLock);
    return m_latest;
}

CZELReportModule::Snapshot CZELReportModule::GetSnapshot() const {
    std::lock_guard lock(m_stateLock);
    return m_snapshot;
}

void CZELReportModule::PublishState() {
    std::lock_guard lock(m_stateLock);
    m_snapshot.currentLimit = m_currentLimit;
    m_snapshot.limitSource = m_limitSource;
    m_snapshot.vivaOpen = m_vivaPolicy.retcode == 0;
    m_snapshot.downloading = m_downloading;
    m_snapshot.userLimit = m_userLimit;
    m_snapshot.realtimeLimit = m_realtimeLimit;
    m_snapshot.pendingActions = m_actions.actions.size();
    m_snapshot.bulletin = m_bulletin.message;
    m_snapshot.qosSent = m_xqosSent;
}

void CZELReportModule::PostRequest(std::int32_t id, const std::string& url, int port,
                                   std::string body, int limit) {
    tagRemotePolicy record;
    record.url = url;
    record.port = port;
    record.request = std::move(body);
    CEventHub::Instance().PostToRoot(MakePolicyPayload(id, std::move(record), limit));
}

// ------------------------------------------------------------ configuration, login

void CZELReportModule::OnConfigLoaded(const PayloadPtr& payload) {
    const tagConfigLoaded* loaded = EventValue<ev::kConfigLoaded>(payload);
    if (!loaded) {
        LogText(m_log, "dynamic cast failed in OnConfigInitDone.");
        return;
    }
    m_config = loaded->config;
    m_reg = loaded->reg;
    const int bizid = m_config.secret_id;
    m_ipPolicy.bizid = m_uinPolicy.bizid = m_vivaPolicy.bizid = m_realtimePolicy.bizid = bizid;
    m_actions.bizid = bizid;
    m_xqos.ints[tagXqosData::kBizId] = bizid;
    const std::string& guid = m_reg.session_id;
    m_ipPolicy.guid = m_uinPolicy.guid = m_vivaPolicy.guid = m_realtimePolicy.guid = guid;
    m_actions.guid = guid;
    m_vivaPolicy.dltool = m_realtimePolicy.dltool = m_actions.dltool = 0;
    m_xqos.ints[tagXqosData::kReserved26] = 0;
    m_xqos.ints[tagXqosData::kPackageType] = m_config.package_type;
    m_xqos.session = guid;
    // The user's stored limit holds from the start, not only after the next
    // save of the settings.
    if (m_data && !m_userLimitChosen) {
        const tagRegSetting setting = m_data->Setting();
        m_userLimit =
            setting.download_limit && setting.download_speed > 0 ? setting.download_speed : -1;
    }
    RequestIpPolicy();
    m_configReady = true;
    auto pending = std::move(m_pendingLogins);
    m_pendingLogins.clear();
    for (const auto& login : pending) HandleLogin(login);
    PublishState();
}

void CZELReportModule::RequestIpPolicy() {
    LogFormat(m_log, "RequestIpPolicy (%d)", m_config.ip_policy);
    std::string host, path;
    if (m_config.ip_policy <= 0 || !SplitPolicyUrl(m_config.ip_policy_url, host, path) ||
        m_config.ip_policy_port <= 0)
        return;
    LogText(m_log, "request ip policy.");
    PostRequest(ev::kIpPolicyRequest, m_config.ip_policy_url, m_config.ip_policy_port,
                m_ipPolicy.BuildRequest(host, path));
}

void CZELReportModule::OnLoginResponse(const PayloadPtr& payload) {
    if (!m_configReady) {
        m_pendingLogins.push_back(payload);
        return;
    }
    HandleLogin(payload);
}

void CZELReportModule::HandleLogin(const PayloadPtr& payload) {
    const tagLoginResult* login = EventValue<ev::kLoginResponse>(payload);
    if (!login) return;
    const std::string uin = Trimmed(platform::WideToUtf8(login->user.account));
    if (uin.empty()) return;
    m_uinPolicy.uin = m_actions.uin = m_realtimePolicy.uin = m_xqos.uin = uin;
    int vipType = 0;
    if (Contains(login->flagsA, 1)) {
        vipType = 2;
    } else if (Contains(login->flagsB, 1)) {
        vipType = 1;
    }
    m_realtimePolicy.vip_type = m_xqos.ints[tagXqosData::kVipType] = vipType;
    m_realtimePolicy.vip_level = m_xqos.ints[tagXqosData::kVipFlag] = vipType != 0 ? 1 : 0;
    LogText(m_log, "Receive login notify.");
    RequestUinPolicy();
}

void CZELReportModule::RequestUinPolicy() {
    LogFormat(m_log, "RequestUinPolicy (%d)", m_config.uin_policy);
    std::string host, path;
    if (m_config.uin_policy <= 0 || m_uinPolicy.uin.empty() ||
        !SplitPolicyUrl(m_config.uin_policy_url, host, path) || m_config.uin_policy_port <= 0)
        return;
    LogText(m_log, "request uin policy");
    PostRequest(ev::kUinPolicyRequest, m_config.uin_policy_url, m_config.uin_policy_port,
                m_uinPolicy.BuildRequest(host, path));
}

void CZELReportModule::OnLogoutResponse(const PayloadPtr& payload) {
    const unsigned long* code = EventValue<ev::kLogoutResponse>(payload);
    const unsigned long value = code ? *code : static_cast<unsigned long>(payload->code);
    LogFormat(m_log, "Receive logout notify.(%lu)", value);
    if (value != 0) return;
    m_uinPolicy.Reset();
    m_realtimePolicy.uin.clear();
    m_xqos.uin.clear();
    m_actions.uin.clear();
    m_realtimePolicy.vip_type = -1;
    m_realtimePolicy.vip_level = 0;
    m_xqos.ints[tagXqosData::kVipType] = -1;
    m_xqos.ints[tagXqosData::kVipFlag] = 0;
    ApplyPolicy("logout");
}

// ------------------------------------------------------------ policy replies

void CZELReportModule::PolicyReply(const PayloadPtr& payload, tagSpeedUpReply& policy,
                                   const char* received, const char* state, bool isIp) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    LogText(m_log, received);
    const std::string body = record ? record->response : std::string();
    if (isIp) {
        m_ipPolicy.ParseReply(body);
    } else {
        m_uinPolicy.ParseReply(body);
    }
    if (policy.retcode == -1) LogText(m_log, LoggedBody(body));
    ApplyPolicy(state);
}

void CZELReportModule::OnIpPolicyResponse(const PayloadPtr& payload) {
    PolicyReply(payload, m_ipPolicy, "Receive ip policy response.", "ippolicy", true);
}

void CZELReportModule::OnUinPolicyResponse(const PayloadPtr& payload) {
    PolicyReply(payload, m_uinPolicy, "Receive uin policy response.", "login", false);
}

void CZELReportModule::ApplyPolicy(const std::string& state) {
    bool vivaWanted = false;
    int limit = kDefaultSpeedLimit;
    std::string source = kLimitSourceDefault;
    if (m_uinPolicy.retcode == 0 && m_uinPolicy.speedup) {
        LogFormat(m_log, "Apply speedup policy.(uin-%d-%d)", m_uinPolicy.speedtype,
                  m_uinPolicy.speed);
        vivaWanted = m_uinPolicy.speedtype == 2;
        limit = m_uinPolicy.speed;
        source = kLimitSourceAccount;
    } else if (m_ipPolicy.retcode != 0 || !m_ipPolicy.speedup) {
        LogText(m_log, "Apply speedup policy.(default)");
    } else {
        LogFormat(m_log, "Apply speedup policy.(ip-%d-%d)", m_ipPolicy.speedtype, m_ipPolicy.speed);
        vivaWanted = m_ipPolicy.speedtype == 2;
        limit = m_ipPolicy.speed;
        source = kLimitSourceIp;
    }
    if (m_realtimeLimit > 0) {
        LogFormat(m_log, "Apply speedup policy.(set realtime speed limit %d)", m_realtimeLimit);
        limit = m_realtimeLimit;
        source = kLimitSourceRealtime;
    }
    if (m_userLimit > 0 && m_userLimit < limit) {
        LogFormat(m_log, "Apply speedup policy.(set user-defined speed limit %d)", m_userLimit);
        limit = m_userLimit;
        source = kLimitSourceUser;
    }
    if (limit <= 0) {
        LogFormat(m_log, "Invalid limit speed value.(%d)", limit);
        return;
    }
    m_limitSource = source;
    if (vivaWanted) {
        OpenViva(limit);
    } else {
        CloseViva(limit, state);
    }
    PublishState();
}

void CZELReportModule::OpenViva(int limit) {
    if (!m_downloading) {
        LogText(m_log, "App is not downloading, can not open viva.");
        return;
    }
    if (m_vivaPolicy.retcode != 0) {
        LogText(m_log, "Viva is closed.");
        LogText(m_log, "RequestVivaOpenPolicy");
        std::string host, path;
        if (!SplitPolicyUrl(m_config.viva_policy_open_url, host, path) ||
            m_config.viva_policy_port < 1)
            return;
        LogText(m_log, "request viva open policy");
        PostRequest(ev::kVivaOpenPolicyRequest, m_config.viva_policy_open_url,
                    m_config.viva_policy_port, m_vivaPolicy.BuildRequest(host, path, ""), limit);
        return;
    }
    LogFormat(m_log, "Viva is opened. (%d)", limit);
    SetSpeedLimit(limit);
}

void CZELReportModule::CloseViva(int limit, const std::string& state) {
    if (m_vivaPolicy.retcode != 0) {
        LogFormat(m_log, "Viva is closed. (%d)", limit);
        SetSpeedLimit(limit);
        return;
    }
    LogFormat(m_log, "Viva is opened. (%s-%d)", state.c_str(), limit);
    LogText(m_log, "RequestVivaClosePolicy");
    std::string host, path;
    if (!SplitPolicyUrl(m_config.viva_policy_close_url, host, path) ||
        m_config.viva_policy_port < 1)
        return;
    LogText(m_log, "request viva close policy");
    PostRequest(ev::kVivaClosePolicyRequest, m_config.viva_policy_close_url,
                m_config.viva_policy_port, m_vivaPolicy.BuildRequest(host, path, state), limit);
}

void CZELReportModule::OnVivaOpenResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    LogText(m_log, "Receive viva open policy response.");
    m_vivaPolicy.ParseOpenReply(body);
    if (m_vivaPolicy.retcode == -1) LogText(m_log, LoggedBody(body));
    if (m_vivaPolicy.retcode != 0) {
        m_realtimePolicy.viva_enable = 0;
    } else {
        m_realtimePolicy.dial_acct = m_vivaPolicy.dial_acct;
        m_realtimePolicy.viva_enable = 1;
    }
    m_xqos.ints[tagXqosData::kVivaReplyCode] = m_vivaPolicy.retcode;
    if (payload->value1 != 0) SetSpeedLimit(payload->value1);
    PublishState();
}

void CZELReportModule::OnVivaCloseResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    LogText(m_log, "Receive viva close policy response.");
    const int result = CVivaPolicy::ParseCloseReply(body);
    if (result < 0 || result == 4) {
        if (result == -1) LogText(m_log, LoggedBody(body));
    } else {
        m_vivaPolicy.retcode = -1;
        m_vivaPolicy.dial_acct.clear();
        m_realtimePolicy.viva_enable = 0;
    }
    LogFormat(m_log, "Receive viva close policy response.(%d)", result);
    if (payload->value1 != 0) SetSpeedLimit(payload->value1);
    PublishState();
}

void CZELReportModule::SetSpeedLimit(int limit) {
    m_currentLimit = limit;
    m_xqos.ints[tagXqosData::kSpeedLimit] = limit;
    LogFormat(m_log, "Request to set limit speed.(%u)", static_cast<unsigned>(limit));
    auto event = MakeEvent<ev::kDownloadSetSpeed>(static_cast<platform::DWORD>(limit));
    event->text = m_limitSource;
    PublishToOthers(event);
    PublishState();
}

// ------------------------------------------------------------ latest version

void CZELReportModule::OnLatestVersionPolicyRequest(const PayloadPtr& payload) {
    const tagConfigCommon* common = EventValue<ev::kLatestVersionPolicyRequest>(payload);
    if (!common) return;
    m_config = *common;
    m_latestPolicy.bizid = m_config.secret_id;
    m_latestPolicy.dltool = 0;
    m_latestPolicy.sub_type = m_config.package_type;
    LogFormat(m_log, "RequestLastVersion (%d)", m_config.last_version);
    LogFormat(m_log, "package type is %d", m_latestPolicy.sub_type);
    std::string host, path;
    if (m_config.last_version >= 1 && m_latestPolicy.sub_type != 0 &&
        SplitPolicyUrl(m_config.lastversion_policy_url, host, path) &&
        m_config.lastversion_policy_port > 0) {
        LogText(m_log, "request last version policy");
        PostRequest(ev::kLatestVersionPolicyRequest, m_config.lastversion_policy_url,
                    m_config.lastversion_policy_port, m_latestPolicy.BuildRequest(host, path));
        return;
    }
    LogText(m_log, "Didn't Request last version policy");
    AnnounceNoLatestVersion();
}

void CZELReportModule::AnnounceNoLatestVersion() {
    m_latestPolicy.ResetResults();
    {
        std::lock_guard lock(m_stateLock);
        m_latest = tagLatestVersionResult{};
    }
    PublishToOthers(MakeEvent<ev::kLatestVersionInfo>());
}

void CZELReportModule::OnLatestVersionResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    LogText(m_log, "Receive last version response.");
    // The reply names the files to fetch and the installer to run: one that
    // did not come over verified HTTPS could come from anybody on the way.
    if (!record || !record->authenticated) {
        LogText(m_log, "Last version response not authenticated (no verified HTTPS), ignored.");
        AnnounceNoLatestVersion();
        return;
    }
    m_latestPolicy.ParseReply(record->response);
    {
        std::lock_guard lock(m_stateLock);
        m_latest.reply_code = m_latestPolicy.retcode;
        m_latest.size = m_latestPolicy.size;
        m_latest.url = m_latestPolicy.url;
        m_latest.save_as = m_latestPolicy.save_as;
        m_latest.md5 = m_latestPolicy.md5;
        m_latest.version_id = m_latestPolicy.version_id;
        m_latest.authenticated = true;
    }
    PublishToOthers(MakeEvent<ev::kLatestVersionInfo>());
}

// ------------------------------------------------------------ download state

void CZELReportModule::OnAllTasksComplete(const PayloadPtr&) {
    LogText(m_log, "Receive all-task-complete notify.");
    m_realtimePolicy.flag = 1;
    m_xqos.ints[tagXqosData::kComplete] = 1;
    CloseViva(0, "complete");
    SendXqos();
}

void CZELReportModule::OnDownloadStart(const PayloadPtr&) {
    m_downloadStartTime = std::time(nullptr);
    m_downloading = true;
    LogText(m_log, "Receive start notify.");
    ApplyPolicy("start");
}

void CZELReportModule::OnDownloadPause(const PayloadPtr&) {
    m_downloading = false;
    LogText(m_log, "Receive pause notify.");
    CloseViva(0, "pause");
    PublishState();
}

void CZELReportModule::OnDownloadContinue(const PayloadPtr&) {
    m_downloading = true;
    LogText(m_log, "Receive continue notify.");
    ApplyPolicy("continue");
}

void CZELReportModule::OnAppExit(const PayloadPtr&) {
    m_downloading = false;
    LogText(m_log, "Receive app-exit notify.");
    CloseViva(0, "exit");
    SendXqos();
}

void CZELReportModule::OnExitDialogResult(const PayloadPtr& payload) {
    m_userLimit = payload->value1 > 0 ? payload->value1 : -1;
    m_userLimitChosen = true;
    ApplyPolicy("userset");
}

void CZELReportModule::OnSettingSaved(const PayloadPtr& payload) {
    const tagRegSetting* setting = EventValue<ev::kSettingSaved>(payload);
    if (!setting) return;
    m_userLimit =
        setting->download_limit && setting->download_speed > 0 ? setting->download_speed : -1;
    m_userLimitChosen = true;
    ApplyPolicy("setting");
}

void CZELReportModule::OnDownloadTaskStarted(const PayloadPtr&) {
    LogText(m_log, "Set limit speed once more.");
    ApplyPolicy("initiative");
}

// ------------------------------------------------------------ realtime report

bool CZELReportModule::TakeStatistic(tagZELStatistic& statistic) {
    return m_data && m_data->Statistic(statistic);
}

void CZELReportModule::OnRealtimeReportTick(const PayloadPtr& payload) {
    if (PolicyRecord(payload) || !m_configReady) return;
    LogText(m_log, "do request realtime report.");
    tagZELStatistic statistic;
    if (!TakeStatistic(statistic)) return;
    if (statistic.last_report_time == 0 || statistic.last_report_time == m_lastReportTime) return;
    m_lastReportTime = statistic.last_report_time;
    auto& report = m_realtimePolicy;
    report.curr_speed = static_cast<int>(statistic.speed);
    report.total_size = statistic.total_size;
    report.period_size = statistic.downloaded_this_run;
    report.download_elapse = Low32(statistic.run_time) + Low32(statistic.current_elapsed_copy);
    report.time_elapse = m_downloadStartTime != 0
                             ? static_cast<std::uint32_t>(std::max<std::time_t>(
                                   0, std::time(nullptr) - m_downloadStartTime))
                             : 0;
    report.avg_speed =
        report.download_elapse == 0
            ? 0
            : static_cast<int>(report.period_size / (report.download_elapse * 1024.0));
    report.size_left =
        report.flag == 1 ? 0.0
                         : statistic.total_size - statistic.complete_size - statistic.current_bytes;
    report.version_id = m_data ? m_data->GameVersion() : std::string();
    LogFormat(m_log, "RequestRealtimePolicy (%d)", m_config.realtime_report);
    std::string host, path;
    if (m_config.realtime_report <= 0 ||
        !SplitPolicyUrl(m_config.realtime_report_policy_url, host, path) ||
        m_config.realtime_report_policy_port < 1)
        return;
    LogText(m_log, "request realtime policy.");
    PostRequest(ev::kRealtimeReportPolicyRequest, m_config.realtime_report_policy_url,
                m_config.realtime_report_policy_port, report.BuildRequest(host, path));
}

void CZELReportModule::OnRealtimeReportResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    const int previous = m_realtimePolicy.speed;
    m_realtimePolicy.ParseReply(body);
    LogText(m_log, "Receive realtime policy response.");
    if (m_realtimePolicy.retcode != 0) LogText(m_log, LoggedBody(body));
    const int speed = m_realtimePolicy.speed;
    if (speed > 0 && speed != previous) {
        LogFormat(m_log, "Reset realtime download limit speed.(from %d to %d)", previous, speed);
        m_realtimePolicy.speed_limited = previous;
        m_realtimeLimit = speed;
        ApplyPolicy("realtime");
    }
}

// ------------------------------------------------------------ QoS

void CZELReportModule::OnDownloadError(const PayloadPtr& payload) {
    m_xqos.ints[tagXqosData::kErrorCode] = payload->code;
    m_xqos.errorCodes += std::to_string(payload->code) + ";";
}

void CZELReportModule::OnRefreshAllTasks(const PayloadPtr&) {
    m_xqos.ints[tagXqosData::kMarker] = 1;
}

void CZELReportModule::OnUserActionCode(const PayloadPtr& payload) {
    if (!payload->text.empty()) m_xqos.actions.push_back(payload->text);
}

void CZELReportModule::SendXqos() {
    LogText(m_log, "do send xqos.");
    tagZELStatistic statistic;
    TakeStatistic(statistic);
    auto& ints = m_xqos.ints;
    const std::uint32_t seconds = Low32(statistic.run_time) + Low32(statistic.current_elapsed_copy);
    const int kilobytes = static_cast<int>(statistic.downloaded_this_run / 1024.0);
    ints[tagXqosData::kDownloadSeconds] = ints[tagXqosData::kDownloadSeconds2] =
        static_cast<int>(seconds);
    ints[tagXqosData::kDownloadedKB] = ints[tagXqosData::kDownloadedKB2] = kilobytes;
    ints[tagXqosData::kCompletedMB] =
        static_cast<int>((statistic.complete_size + statistic.current_bytes) / 1048576.0);
    ints[tagXqosData::kTotalMB] = static_cast<int>(statistic.total_size / 1048576.0);
    int source = 0, speedtype = 0;
    if (m_uinPolicy.retcode == 0 && m_uinPolicy.speedup) {
        source = 2;
        speedtype = m_uinPolicy.speedtype;
    } else if (m_ipPolicy.retcode == 0 && m_ipPolicy.speedup) {
        source = 1;
        speedtype = m_ipPolicy.speedtype;
    }
    ints[tagXqosData::kSpeedUpSource] = source;
    ints[tagXqosData::kSpeedType] = speedtype;
    ints[tagXqosData::kIpReplyCode] = m_ipPolicy.retcode;
    ints[tagXqosData::kUinReplyCode] = m_uinPolicy.retcode;
    ints[tagXqosData::kVivaReplyCode] = m_vivaPolicy.retcode;
    ints[tagXqosData::kBizId] = m_config.secret_id;
    ints[tagXqosData::kPackageType] = m_config.package_type;
    m_xqos.version = m_data ? m_data->GameVersion() : std::string();
    m_xqos.adapter = GetAdapterAddressText();
    m_xqos.session = m_reg.session_id;
    std::vector<std::string> finished, failed;
    if (m_data) m_data->FinishedLists(finished, failed);
    ints[tagXqosData::kFileCount] = static_cast<int>(finished.size());
    tagXqosData report = m_xqos;
    if (!failed.empty()) report.ints[tagXqosData::kErrorCode] += 1000;
    for (const auto& entry : failed) {
        const auto slash = entry.find('/');
        if (slash != std::string::npos) report.errorCodes += entry.substr(slash + 1) + ",";
    }
    for (const auto& entry : finished) {
        const auto slash = entry.rfind('/');
        report.fileList += (slash == std::string::npos ? entry : entry.substr(slash + 1)) + ";";
    }
    const bool longEnough = seconds > 60 || (seconds > 0 && ints[tagXqosData::kComplete] == 1);
    if (kilobytes > 0 && longEnough && !m_xqosSent) {
        CEventHub::Instance().PostToRoot(MakeEvent<ev::kXqosReport>(std::move(report)));
        m_xqosSent = true;
    }
    PublishState();
}

// ------------------------------------------------------------ actions, bulletin

void CZELReportModule::OnUserAction(const PayloadPtr& payload) {
    const CUCAction* action = EventValue<ev::kUserAction>(payload);
    if (!action) return;
    CUCAction record = *action;
    const std::time_t now = std::time(nullptr);
    record.event_time = LocalTimeText(now);
    record.elapse_from_start =
        ElapseText(static_cast<long long>(std::max<std::time_t>(0, now - m_createdTime)));
    tagZELStatistic statistic;
    record.total_download_size =
        TakeStatistic(statistic) ? statistic.complete_size + statistic.current_bytes : 0;
    m_actions.actions.push_back(std::move(record));
    PublishState();
}

void CZELReportModule::OnReportActionsTick(const PayloadPtr& payload) {
    if (PolicyRecord(payload) || !m_configReady || m_actions.actions.empty()) return;
    m_actions.report_time = LocalTimeText(std::time(nullptr));
    LogText(m_log, "do report user actions.");
    LogFormat(m_log, "ReportUCAction (%d)", m_config.action_report);
    std::string host, path;
    if (m_config.action_report <= 0 || !SplitPolicyUrl(m_config.action_report_url, host, path) ||
        m_config.action_report_port <= 0)
        return;
    LogText(m_log, "report actions.");
    m_actions.host = host;
    m_actions.path = path;
    PostRequest(ev::kReportActionsRequest, m_config.action_report_url, m_config.action_report_port,
                m_actions.BuildRequest(), static_cast<int>(m_actions.actions.size()));
}

void CZELReportModule::OnReportActionsResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    m_actions.ParseReply(body, payload->value1);
    LogText(m_log, "Receive action report response.");
    if (m_actions.retcode != 0) LogText(m_log, LoggedBody(body));
    PublishState();
}

void CZELReportModule::OnBulletinRequest(const PayloadPtr& payload) {
    if (PolicyRecord(payload) || !m_configReady || m_config.update_bulletin <= 0) return;
    LogText(m_log, "do request bulletin.");
    m_bulletin.ccid = m_config.cc_id;
    LogFormat(m_log, "RequestBulletin (%d)", m_config.update_bulletin);
    std::string host, path;
    if (!SplitPolicyUrl(m_config.update_bulletin_url, host, path) ||
        m_config.update_bulletin_port < 1)
        return;
    LogText(m_log, "request bulletin.");
    m_bulletin.host = host;
    m_bulletin.path = path;
    PostRequest(ev::kBulletinRequest, m_config.update_bulletin_url, m_config.update_bulletin_port,
                m_bulletin.BuildRequest());
}

void CZELReportModule::OnBulletinResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    m_bulletin.ParseReply(body);
    LogText(m_log, "Receive bulletin response.");
    if (m_bulletin.retcode != 0) {
        LogText(m_log, LoggedBody(body));
    } else if (!m_bulletin.message.empty()) {
        // The front end shows it; nothing else reads it.
        auto notice = MakeRawEvent(ev::kBulletinResponse);
        notice->text = m_bulletin.message;
        CEventHub::Instance().PostToUI(notice);
    }
    PublishState();
}

}  // namespace ferrovane
