// The report module. So far it answers the configuration module's
// latest-version step: with no request to make (no policy configured, or no
// network client yet) it resets the latest-version result and tells the
// configuration module at once, so start-up always goes on. The policies,
// speed limits, realtime reports and QoS join it later.
#pragma once

#include <mutex>

#include "core/LogModule.h"
#include "core/ModuleBase.h"
#include "model/LatestVersionSource.h"

namespace ferrovane {

inline constexpr const char* kReportChannel = "Vantor.ZEL.Report";

class CZELReportModule : public CModuleBase<CZELReportModule>, public ILatestVersionSource {
public:
    ~CZELReportModule() override;

    void Start() override;
    tagLatestVersionResult GetLatestVersionResult() const override;

    void OnLatestVersionPolicyRequest(const PayloadPtr& payload);

private:
    mutable std::mutex m_latestLock;
    tagLatestVersionResult m_latest;
    CLogChannel m_log;
};

}  // namespace ferrovane
