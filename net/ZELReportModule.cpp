#include "net/ZELReportModule.h"

#include <algorithm>
#include <chrono>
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

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool Contains(const std::vector<int>& values, int wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

}  // namespace

CZELReportModule::CZELReportModule() : m_actions(std::time(nullptr)) {}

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
    CVivaPolicy& viva = m_viva.Policy();
    CRealtimeReportPolicy& realtime = m_realtime.Policy();
    CUCActionSum& actions = m_actions.Sum();
    m_ipPolicy.bizid = m_uinPolicy.bizid = viva.bizid = realtime.bizid = bizid;
    actions.bizid = bizid;
    m_qos.Data().ints[tagXqosData::kBizId] = bizid;
    const std::string& guid = m_reg.session_id;
    m_ipPolicy.guid = m_uinPolicy.guid = viva.guid = realtime.guid = guid;
    actions.guid = guid;
    viva.dltool = realtime.dltool = actions.dltool = 0;
    m_qos.Data().ints[tagXqosData::kReserved26] = 0;
    m_qos.Data().ints[tagXqosData::kPackageType] = m_config.package_type;
    m_qos.Data().session = guid;
    // The user's stored limit holds from the start, not only after the next
    // save of the settings.
    if (m_data) m_limits.StoredSetting(m_data->Setting());
    WatchSchedule();
    RequestIpPolicy();
    m_configReady = true;
    auto pending = std::move(m_pendingLogins);
    m_pendingLogins.clear();
    for (const auto& login : pending) HandleLogin(login);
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
    m_uinPolicy.uin = m_actions.Sum().uin = m_qos.Data().uin = uin;
    int vipType = 0;
    if (Contains(login->flagsA, 1)) {
        vipType = 2;
    } else if (Contains(login->flagsB, 1)) {
        vipType = 1;
    }
    m_realtime.OnLogin(uin, vipType);
    m_qos.Data().ints[tagXqosData::kVipType] = vipType;
    m_qos.Data().ints[tagXqosData::kVipFlag] = vipType != 0 ? 1 : 0;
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
    m_realtime.OnLogout();
    m_qos.Data().uin.clear();
    m_actions.Sum().uin.clear();
    m_qos.Data().ints[tagXqosData::kVipType] = -1;
    m_qos.Data().ints[tagXqosData::kVipFlag] = 0;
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
    const int now = LocalSecondOfDay(std::time(nullptr));
    m_scheduleRule = m_limits.Schedule().RuleAt(now);
    const tagLimitDecision decision = m_limits.Decide(m_uinPolicy, m_ipPolicy, now);
    for (const std::string& step : decision.steps) LogText(m_log, step);
    if (!decision.Valid()) {
        LogFormat(m_log, "Invalid limit speed value.(%d)", decision.limit);
        return;
    }
    m_limitSource = decision.source;
    if (decision.vivaWanted) {
        OpenViva(decision.limit);
    } else {
        CloseViva(decision.limit, state);
    }
}

// Wakes right after the next boundary, and at least once a minute so that a
// clock set anew (or a change of daylight saving time) is followed soon.
void CZELReportModule::WatchSchedule() {
    const std::uint64_t watch = ++m_scheduleWatch;
    if (m_limits.Schedule().Empty()) return;
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const int toNext = m_limits.Schedule().SecondsToNextChange(
        LocalSecondOfDay(duration_cast<seconds>(now).count()));
    const auto intoSecond = duration_cast<milliseconds>(now) % seconds(1);
    const auto delay = seconds(std::min(toNext, 60)) - intoSecond + milliseconds(20);
    PostWorkAfter({nullptr, [this, watch](const PayloadPtr&) { OnScheduleTick(watch); }}, delay);
}

void CZELReportModule::OnScheduleTick(std::uint64_t watch) {
    if (watch != m_scheduleWatch || !IsRunning()) return;
    const auto rule = m_limits.Schedule().RuleAt(LocalSecondOfDay(std::time(nullptr)));
    if (rule != m_scheduleRule) {
        LogText(m_log, "Speed schedule: the next rule holds.");
        ApplyPolicy("schedule");
    }
    WatchSchedule();
}

void CZELReportModule::OpenViva(int limit) {
    switch (m_viva.For(true)) {
        case CVivaState::Step::NotDownloading:
            LogText(m_log, "App is not downloading, can not open viva.");
            return;
        case CVivaState::Step::RequestOpen: {
            LogText(m_log, "Viva is closed.");
            LogText(m_log, "RequestVivaOpenPolicy");
            std::string host, path;
            if (!SplitPolicyUrl(m_config.viva_policy_open_url, host, path) ||
                m_config.viva_policy_port < 1)
                return;
            LogText(m_log, "request viva open policy");
            PostRequest(ev::kVivaOpenPolicyRequest, m_config.viva_policy_open_url,
                        m_config.viva_policy_port, m_viva.Policy().BuildRequest(host, path, ""),
                        limit);
            return;
        }
        case CVivaState::Step::SetLimit:
        case CVivaState::Step::RequestClose:
            break;
    }
    LogFormat(m_log, "Viva is opened. (%d)", limit);
    SetSpeedLimit(limit);
}

void CZELReportModule::CloseViva(int limit, const std::string& state) {
    if (m_viva.For(false) == CVivaState::Step::SetLimit) {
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
                m_config.viva_policy_port, m_viva.Policy().BuildRequest(host, path, state), limit);
}

void CZELReportModule::OnVivaOpenResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    LogText(m_log, "Receive viva open policy response.");
    m_viva.OnOpenReply(body);
    const int retcode = m_viva.Policy().retcode;
    if (retcode == -1) LogText(m_log, LoggedBody(body));
    if (m_viva.Open()) {
        m_realtime.OnVivaOpen(m_viva.Policy().dial_acct);
    } else {
        m_realtime.OnVivaClosed();
    }
    m_qos.Data().ints[tagXqosData::kVivaReplyCode] = retcode;
    if (payload->value1 != 0) SetSpeedLimit(payload->value1);
}

void CZELReportModule::OnVivaCloseResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    LogText(m_log, "Receive viva close policy response.");
    const int result = m_viva.OnCloseReply(body);
    if (result == -1) LogText(m_log, LoggedBody(body));
    if (!m_viva.Open()) m_realtime.OnVivaClosed();
    LogFormat(m_log, "Receive viva close policy response.(%d)", result);
    if (payload->value1 != 0) SetSpeedLimit(payload->value1);
}

void CZELReportModule::SetSpeedLimit(int limit) {
    m_currentLimit = limit;
    m_qos.Data().ints[tagXqosData::kSpeedLimit] = limit;
    LogFormat(m_log, "Request to set limit speed.(%u)", static_cast<unsigned>(limit));
    auto event = MakeEvent<ev::kDownloadSetSpeed>(static_cast<platform::DWORD>(limit));
    event->text = m_limitSource;
    PublishToOthers(event);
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
    m_realtime.OnComplete();
    m_qos.Data().ints[tagXqosData::kComplete] = 1;
    CloseViva(0, "complete");
    SendXqos();
}

void CZELReportModule::OnDownloadStart(const PayloadPtr&) {
    m_downloadStartTime = std::time(nullptr);
    m_viva.SetDownloading(true);
    LogText(m_log, "Receive start notify.");
    ApplyPolicy("start");
}

void CZELReportModule::OnDownloadPause(const PayloadPtr&) {
    m_viva.SetDownloading(false);
    LogText(m_log, "Receive pause notify.");
    CloseViva(0, "pause");
}

void CZELReportModule::OnDownloadContinue(const PayloadPtr&) {
    m_viva.SetDownloading(true);
    LogText(m_log, "Receive continue notify.");
    ApplyPolicy("continue");
}

void CZELReportModule::OnAppExit(const PayloadPtr&) {
    m_viva.SetDownloading(false);
    LogText(m_log, "Receive app-exit notify.");
    CloseViva(0, "exit");
    SendXqos();
}

void CZELReportModule::OnExitDialogResult(const PayloadPtr& payload) {
    m_limits.ExitDialogLimit(payload->value1);
    ApplyPolicy("userset");
}

void CZELReportModule::OnSettingSaved(const PayloadPtr& payload) {
    const tagRegSetting* setting = EventValue<ev::kSettingSaved>(payload);
    if (!setting) return;
    m_limits.SavedSetting(*setting);
    WatchSchedule();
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
    if (!m_realtime.Take(statistic, std::time(nullptr), m_downloadStartTime,
                         m_data ? m_data->GameVersion() : std::string()))
        return;
    LogFormat(m_log, "RequestRealtimePolicy (%d)", m_config.realtime_report);
    std::string host, path;
    if (m_config.realtime_report <= 0 ||
        !SplitPolicyUrl(m_config.realtime_report_policy_url, host, path) ||
        m_config.realtime_report_policy_port < 1)
        return;
    LogText(m_log, "request realtime policy.");
    PostRequest(ev::kRealtimeReportPolicyRequest, m_config.realtime_report_policy_url,
                m_config.realtime_report_policy_port, m_realtime.Policy().BuildRequest(host, path));
}

void CZELReportModule::OnRealtimeReportResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    const auto change = m_realtime.OnReply(body);
    LogText(m_log, "Receive realtime policy response.");
    if (m_realtime.Policy().retcode != 0) LogText(m_log, LoggedBody(body));
    if (change) {
        LogFormat(m_log, "Reset realtime download limit speed.(from %d to %d)", change->from,
                  change->to);
        m_limits.SetRealtimeLimit(change->to);
        ApplyPolicy("realtime");
    }
}

// ------------------------------------------------------------ QoS

void CZELReportModule::OnDownloadError(const PayloadPtr& payload) {
    m_qos.Data().ints[tagXqosData::kErrorCode] = payload->code;
    m_qos.Data().errorCodes += std::to_string(payload->code) + ";";
}

void CZELReportModule::OnRefreshAllTasks(const PayloadPtr&) {
    m_qos.Data().ints[tagXqosData::kMarker] = 1;
}

void CZELReportModule::OnUserActionCode(const PayloadPtr& payload) {
    if (!payload->text.empty()) m_qos.Data().actions.push_back(payload->text);
}

void CZELReportModule::SendXqos() {
    LogText(m_log, "do send xqos.");
    tagZELStatistic statistic;
    TakeStatistic(statistic);
    m_qos.TakeStatistic(statistic);
    m_qos.TakeSpeedUp(m_uinPolicy, m_ipPolicy, m_viva.Policy().retcode);
    tagXqosData& data = m_qos.Data();
    data.ints[tagXqosData::kBizId] = m_config.secret_id;
    data.ints[tagXqosData::kPackageType] = m_config.package_type;
    data.version = m_data ? m_data->GameVersion() : std::string();
    data.adapter = GetAdapterAddressText();
    data.session = m_reg.session_id;
    std::vector<std::string> finished, failed;
    if (m_data) m_data->FinishedLists(finished, failed);
    if (auto report = m_qos.Close(finished, failed))
        CEventHub::Instance().PostToRoot(MakeEvent<ev::kXqosReport>(std::move(*report)));
}

// ------------------------------------------------------------ actions, bulletin

void CZELReportModule::OnUserAction(const PayloadPtr& payload) {
    const CUCAction* action = EventValue<ev::kUserAction>(payload);
    if (!action) return;
    tagZELStatistic statistic;
    const double downloaded =
        TakeStatistic(statistic) ? statistic.complete_size + statistic.current_bytes : 0;
    m_actions.Add(*action, std::time(nullptr), downloaded);
}

void CZELReportModule::OnReportActionsTick(const PayloadPtr& payload) {
    if (PolicyRecord(payload) || !m_configReady || m_actions.Pending() == 0) return;
    LogText(m_log, "do report user actions.");
    LogFormat(m_log, "ReportUCAction (%d)", m_config.action_report);
    std::string host, path;
    if (m_config.action_report <= 0 || !SplitPolicyUrl(m_config.action_report_url, host, path) ||
        m_config.action_report_port <= 0)
        return;
    LogText(m_log, "report actions.");
    const int sent = static_cast<int>(m_actions.Pending());
    PostRequest(ev::kReportActionsRequest, m_config.action_report_url, m_config.action_report_port,
                m_actions.Request(std::time(nullptr), host, path), sent);
}

void CZELReportModule::OnReportActionsResponse(const PayloadPtr& payload) {
    const tagRemotePolicy* record = PolicyRecord(payload);
    const std::string body = record ? record->response : std::string();
    m_actions.OnReply(body, payload->value1);
    LogText(m_log, "Receive action report response.");
    if (m_actions.Sum().retcode != 0) LogText(m_log, LoggedBody(body));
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
}

}  // namespace ferrovane
