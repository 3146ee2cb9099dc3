#include "net/ZELReportModule.h"

#include "core/EventIds.h"
#include "core/Events.h"
#include "model/ConfigCommon.h"

namespace ferrovane {

CZELReportModule::~CZELReportModule() { StopThread(); }

void CZELReportModule::Start() {
    m_log = CLogChannel(kReportChannel);
    StartThread();
    Handle(ev::kLatestVersionPolicyRequest, &CZELReportModule::OnLatestVersionPolicyRequest);
}

tagLatestVersionResult CZELReportModule::GetLatestVersionResult() const {
    std::lock_guard lock(m_latestLock);
    return m_latest;
}

void CZELReportModule::OnLatestVersionPolicyRequest(const PayloadPtr& payload) {
    const auto* common = EventValue<ev::kLatestVersionPolicyRequest>(payload);
    if (!common) return;
    LogFormat(m_log, "RequestLastVersion (%d)", common->last_version);
    LogFormat(m_log, "package type is %d", common->package_type);
    // The request itself needs the network client; until it is there the
    // answer is the one for "no request could be made".
    LogText(m_log, "Didn't Request last version policy");
    {
        std::lock_guard lock(m_latestLock);
        m_latest = tagLatestVersionResult{};
    }
    PublishToOthers(MakeEvent<ev::kLatestVersionInfo>());
}

}  // namespace ferrovane
