#include "ui/common/ModuleParts.h"

#include <cstdlib>

#include "config/ZELConfigModule.h"
#include "download/DownloadModule.h"
#include "login/SSOModule.h"
#include "net/NetClient.h"
#include "net/XqosClient.h"
#include "net/ZELReportModule.h"
#include "storage/ZELDBModule.h"

namespace ferrovane {
namespace {

// Tests shorten the one-minute report timers through the environment; a
// program run without it keeps the minute.
platform::UINT ReportTimerPeriod() {
    const char* value = std::getenv("FERROVANE_TEST_REPORT_PERIOD_MS");
    if (!value || !*value) return timer::kRootTimerPeriodMs;
    const long period = std::strtol(value, nullptr, 10);
    return period >= 100 && period <= timer::kRootTimerPeriodMs
               ? static_cast<platform::UINT>(period)
               : timer::kRootTimerPeriodMs;
}

}  // namespace

CRootParts DefaultRootParts() {
    CRootParts parts;
    PutModule<CZELDBModule>(parts, ModuleSlot::Database);
    PutModule<CSSOModule>(parts, ModuleSlot::Login);
    PutModule<CZELConfigModule>(parts, ModuleSlot::Config);
    PutModule<CDownloadModule>(parts, ModuleSlot::Download);
    PutModule<CZELReportModule>(parts, ModuleSlot::Report);
    parts.netClient = [](platform::HWND window, platform::UINT message) {
        return std::make_unique<CNetClient>(window, message);
    };
    parts.qosClient = CreateXqosClient;
    parts.reportTimerPeriodMs = ReportTimerPeriod();
    return parts;
}

}  // namespace ferrovane
