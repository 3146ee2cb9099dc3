#include "ui/common/ModuleParts.h"

#include "config/ZELConfigModule.h"
#include "download/DownloadModule.h"
#include "login/SSOModule.h"
#include "net/NetClient.h"
#include "net/ZELReportModule.h"
#include "storage/ZELDBModule.h"

namespace ferrovane {

CRootSettings& RootSettings() {
    static CRootSettings settings;
    return settings;
}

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
    const CRootSettings& settings = RootSettings();
    parts.qosClient = [qos = settings.qos](std::unique_ptr<IQosClient>& client) {
        return CreateXqosClient(qos, client);
    };
    parts.reportTimerPeriodMs = settings.reportTimerPeriodMs;
    return parts;
}

}  // namespace ferrovane
